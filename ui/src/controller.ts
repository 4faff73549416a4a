// The controller lives in the host; these are its operations as the views see them.

import { invoke, start } from './bridge';
import type { CaptureOutcome, CheckResult } from './types';

export interface KeyFields {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export const controller = {
  /** Announces the page; the host answers by pushing the state. */
  init: (): void => start('ready'),
  /** Resolves with null on success or the Spanish error text. */
  register: (code: string): Promise<string | null> => invoke('register', { code }),
  forget: (): void => start('forget'),
  /** Resolves with null on success or the Spanish error text. */
  setShortcut: (accelerator: string): Promise<string | null> =>
    invoke('set_shortcut', { accelerator }),
  /** The host's shortcut model turns one key press into an accelerator or a hint. */
  captureKey: (fields: KeyFields): Promise<CaptureOutcome> => invoke('capture_key', { ...fields }),
  openSettings: (): void => start('open_settings'),
  closeSettings: (): void => start('close_settings'),
  cancelPanic: (): void => start('cancel_panic'),
  requestLocationPermission: (): void => start('request_location_permission'),
  testLocation: (): Promise<CheckResult> => invoke('test_location'),
  verifyDevice: (): Promise<CheckResult[]> => invoke('verify_device'),
};

export type Controller = typeof controller;
