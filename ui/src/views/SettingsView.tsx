import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { AnnouncerContext } from '../announcer';
import type { Controller } from '../controller';
import type { AppState, PlatformLabels } from '../types';
import { AppHeader } from './AppHeader';
import { LocationTestCard } from './LocationTestCard';
import { VerificationCard } from './VerificationCard';

interface Props {
  controller: Controller;
  state: AppState;
  labels: PlatformLabels;
  shortcutDisplay: string;
}

const CAPTURING_TEXT = 'Pulsa la nueva combinación… (Esc cancela)';

export function SettingsView({ controller, state, labels, shortcutDisplay }: Props) {
  const announcer = useContext(AnnouncerContext);
  // Taken once: later changes of shortcutError do not reach an open settings view.
  const [error, setError] = useState<string | null>(() => state.shortcutError);
  const [capturing, setCapturingFlag] = useState(false);
  const capturingNow = useRef(false);
  // Answers of capture_key arrive later; only the one for the latest key of
  // the current capture may act.
  const keySeq = useRef(0);

  function setCapturing(on: boolean) {
    keySeq.current++;
    // A reader does not say the new text of the focused button by itself.
    if (on && !capturingNow.current) announcer.say(CAPTURING_TEXT);
    capturingNow.current = on;
    setCapturingFlag(on);
  }

  function showError(text: string | null) {
    setError(text);
    if (text) announcer.say(text, 'assertive');
  }

  // A new shortcut is said once it is shown on the button.
  const shownShortcut = useRef(shortcutDisplay);
  useEffect(() => {
    if (shortcutDisplay !== shownShortcut.current) announcer.say(shortcutDisplay);
    shownShortcut.current = shortcutDisplay;
  }, [shortcutDisplay]);

  async function onKeyDown(event: KeyboardEvent) {
    if (!capturingNow.current) return;
    event.preventDefault();
    if (event.key === 'Escape') {
      setCapturing(false);
      return;
    }
    const mine = ++keySeq.current;
    const outcome = await controller.captureKey({
      key: event.key,
      code: event.code,
      ctrlKey: event.ctrlKey,
      altKey: event.altKey,
      shiftKey: event.shiftKey,
      metaKey: event.metaKey,
    });
    if (mine !== keySeq.current || !capturingNow.current) return;
    if (!outcome.accelerator) {
      if (outcome.hint) showError(outcome.hint);
      return;
    }
    setCapturing(false);
    showError(await controller.setShortcut(outcome.accelerator));
  }

  const help =
    `Debe incluir al menos ${labels.modifiers} y una tecla: ${labels.allowedKeys}. ` +
    `Esc cancela el cambio. Por defecto: ${labels.defaultShortcut}.`;

  return (
    <main class="app">
      <AppHeader subtitle="Ajustes" focus />
      <section class="card">
        <h2>Atajo de pánico</h2>
        <button
          type="button"
          class="capture"
          aria-describedby={error ? 'atajo-error atajo-ayuda' : 'atajo-ayuda'}
          onClick={(event) => {
            // Some engines do not focus a button on click; key presses must reach it.
            event.currentTarget.focus();
            setCapturing(true);
          }}
          onBlur={() => setCapturing(false)}
          onKeyDown={onKeyDown}
        >
          {capturing ? CAPTURING_TEXT : shortcutDisplay}
        </button>
        {error ? (
          <p class="error" id="atajo-error">
            {error}
          </p>
        ) : null}
        <p class="muted small" id="atajo-ayuda">
          {help}
        </p>
      </section>
      <LocationTestCard controller={controller} />
      <VerificationCard controller={controller} />
      <section class="card">
        <h2>Este equipo</h2>
        <p class="muted small">{state.nombre || 'Registrado'}</p>
        <button type="button" class="secondary" onClick={() => controller.forget()}>
          Olvidar registro de este equipo
        </button>
      </section>
      <footer class="footer">
        <button type="button" class="link" onClick={() => controller.closeSettings()}>
          Volver
        </button>
      </footer>
    </main>
  );
}
