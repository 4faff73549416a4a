export type LocationPermission = 'granted' | 'prompt' | 'denied' | 'unknown';

export interface AppState {
  registered: boolean | null;
  nombre: string | null;
  shortcut: string;
  shortcutError: string | null;
  message: string | null;
  view: 'main' | 'settings';
  locationPermission: LocationPermission;
  registerNotice: string | null;
}

export interface PlatformLabels {
  modifiers: string;
  defaultShortcut: string;
  locationHelp: string;
  allowedKeys: string;
}

export interface StatePayload {
  state: AppState;
  labels: PlatformLabels;
  // The shortcut in its display form, formatted by the host.
  shortcutDisplay: string;
}

export type CheckStatus = 'ok' | 'warn' | 'fail';

export interface CheckResult {
  id: string;
  label: string;
  status: CheckStatus;
  detail: string;
}

export interface CaptureOutcome {
  accelerator: string | null;
  hint: string | null;
}
