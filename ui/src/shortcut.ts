export const ALLOWED_KEYS_TEXT = 'una letra, un número (también del teclado numérico) o F1–F24';

// "Control+Alt+P" is shown as "Control + Alt + P".
export function displayShortcut(accelerator: string): string {
  return accelerator.split('+').join(' + ');
}
