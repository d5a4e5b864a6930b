/** Size of a placed widget. */
export type Family = 'small' | 'medium' | 'large' | 'extraLarge';

/** Absolute path of the widget host program (`widget-host`). */
export declare const widgetHost: string;
/** Absolute path of the calendar widget program (`agenda-widget`). */
export declare const agendaWidget: string;

/**
 * Writes the widget's Info.plist, naming the application's group (ASCII letters, digits, '.', '-'
 * and '_', not starting with '.'; anything else throws a TypeError). Returns the file's path.
 */
export declare function writeInfoPlist(group: string): string;

/** Writes the Info.plist for `group`, then places a calendar widget; resolves to its id. */
export declare function place(group: string, family: Family): Promise<number>;

/** Removes a placed widget; rejects when no widget has that id. */
export declare function remove(id: number): Promise<void>;
