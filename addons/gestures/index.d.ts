/**
 * Node's Buffer where Node's type declarations are present, else the Uint8Array it extends, so
 * these typings need no other package.
 */
export type NodeBuffer = typeof globalThis extends { Buffer: { alloc(size: number): infer B } } ? B : Uint8Array;

/** One phase of a two-finger trackpad scroll gesture on the observed window. */
export interface SwipeEvent {
  phase: 'began' | 'changed' | 'ended' | 'cancelled';
  /** The gesture's precise horizontal scrolling delta, negated. */
  deltaX: number;
  /** The gesture's precise vertical scrolling delta, negated. */
  deltaY: number;
  /** Pointer position in the window's content view, in points. */
  x: number;
  /** Pointer position in the window's content view, in points, downward from its top edge. */
  y: number;
  /** True when Shift, Control, Option or Command was held (Caps Lock does not count). */
  modified: boolean;
}

/**
 * Starts reporting the scroll-gesture phases of the window the handle names: on Linux the X11
 * window id in the Buffer's first 4 bytes (host byte order), as the application shell reports it;
 * only a live window of this process is taken. Main thread only.
 * The callback runs later, on the JavaScript thread, never inside the window system's event
 * delivery; a pending observation does not keep the process alive.
 * @returns the observer id, from 1 upward, never reused.
 * @throws TypeError "Expected (nativeWindowHandle, callback)" or "Invalid native window handle";
 *   Error "Swipe observation requires the main thread", "Native window handle has no window",
 *   "Unable to create swipe callback" or "Unable to observe scroll events".
 */
export function observe(
  nativeWindowHandle: NodeBuffer,
  callback: (this: undefined, event: SwipeEvent) => void,
): number;

/**
 * Stops an observation; events still queued for it are dropped. An id not registered is ignored.
 * @throws TypeError "Expected an observer id on the main thread".
 */
export function unobserve(id: number): void;

/**
 * Plays one generic haptic tap now; on Linux, which has no user-space path to a touchpad's
 * actuator, it does nothing. Arguments are ignored.
 * @throws Error "Haptic feedback requires the main thread".
 */
export function haptic(): void;
