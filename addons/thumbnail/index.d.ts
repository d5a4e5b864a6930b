/**
 * Node's Buffer where Node's type declarations are present, else the Uint8Array it extends, so
 * these typings need no other package.
 */
export type NodeBuffer = typeof globalThis extends { Buffer: { alloc(size: number): infer B } } ? B : Uint8Array;

/** 0 = first page of a PDF, 1 = photo scaled to a width, 2 = whole photo reduced to a limit. */
export type ThumbnailKind = 0 | 1 | 2;

/**
 * Renders a preview off the JavaScript thread.
 *
 * @param kind   0 (pdf), 1 (photo) or 2 (whole photo)
 * @param bytes  the attachment, 1 to 104857600 bytes; copied before the call returns
 * @param width  16..2048 pixels for kinds 0 and 1; for kind 2 the longer side's limit, 16..16384
 * @returns PNG bytes in a Buffer (kinds 0 and 1) or JPEG bytes (kind 2), or null when no preview can be made.
 *          The promise never rejects; invalid arguments throw synchronously instead.
 */
export function thumbnail(kind: ThumbnailKind, bytes: Uint8Array, width: number): Promise<NodeBuffer | null>;
