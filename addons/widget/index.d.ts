/** Size of a placed widget. */
export type Family = 'small' | 'medium' | 'large' | 'extraLarge';

/** Absolute path of the widget host program (`widget-host`). */
export declare const widgetHost: string;
/** Absolute path of the calendar widget program (`agenda-widget`). */
export declare const agendaWidget: string;

/**
 * Writes the widget's Info.plist, naming the application's group (ASCII letters, digits, '.', '-'
 * and '_', not starting with '.'; anything else throws a TypeError). It goes under the user's
 * configuration folder (`$XDG_CONFIG_HOME/vornic/bundles/<programs' folder>/Info.plist`), never
 * into the install folder. Returns the file's path.
 */
export declare function writeInfoPlist(group: string): string;

/**
 * The environment to start `widgetHost` or `agendaWidget` with: `env` (default `process.env`)
 * without the application's loader settings (`LD_PRELOAD`, `LD_LIBRARY_PATH`, `LD_AUDIT`).
 */
export declare function programEnvironment(
  env?: Record<string, string | undefined>,
): Record<string, string | undefined>;

/** Writes the Info.plist for `group`, then places a calendar widget; resolves to its id. */
export declare function place(group: string, family: Family): Promise<number>;

/** Removes a placed widget; rejects when no widget has that id. */
export declare function remove(id: number): Promise<void>;
