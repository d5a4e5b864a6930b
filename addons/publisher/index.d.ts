/**
 * Checks a calendar snapshot (the widget's JSON text, version 1, at most 262144 bytes of UTF-8),
 * stores it unchanged in the application group's container and asks the widget host to reload
 * the calendar widget. Blocks the JavaScript thread for the file work.
 * The group comes from the AppGroupIdentifier entry of the Info.plist beside the running
 * executable.
 * @returns true.
 * @throws TypeError "Expected a widget snapshot string" unless called with exactly one argument;
 *   TypeError "Invalid widget snapshot string" for a non-string or an over-long string;
 *   Error "Invalid calendar widget snapshot" for a text that is not a version-1 snapshot;
 *   Error with the store's or the file system's message when it cannot be stored.
 */
export function publish(text: string): true;

/**
 * Removes the stored snapshot (none stored is fine) and asks the widget host to reload the
 * calendar widget, which then shows its first-sync placeholder. Arguments are ignored.
 * @returns true.
 * @throws Error with the store's or the file system's message.
 */
export function reset(): true;

/**
 * How many calendar widgets the user has placed. Arguments are ignored.
 * @returns a promise of the count; it rejects with an Error carrying the widget host's message
 *   (for example an unreadable registry of placed widgets).
 * @throws Error "Cannot query calendar widgets" when the query cannot be set up.
 */
export function status(): Promise<number>;
