import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { AnnouncerContext } from '../announcer';
import type { Controller } from '../controller';
import { AppHeader } from './AppHeader';

const REGISTER_HELP =
  'Te lo entrega el administrador al crear tu red. Formato: cédula del abonado, guion y número de red.';

export const REGISTER_NOTICE_TITLE = 'Servicio no contratado.';

export function RegisterView({ controller, notice }: { controller: Controller; notice: string | null }) {
  const announcer = useContext(AnnouncerContext);
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => field.current?.focus(), []);

  const blank = code.trim() === '';

  async function submit(event: Event) {
    event.preventDefault();
    if (busy || blank) return;
    setBusy(true);
    try {
      const refusal = await controller.register(code);
      setError(refusal);
      if (refusal) {
        announcer.say(refusal, 'assertive');
        // Back to the code to correct it, whichever control sent it.
        field.current?.focus();
      }
    } finally {
      setBusy(false);
    }
  }

  // While busy the field and the button only refuse input (read-only, aria-disabled): a
  // disabled control would drop the keyboard focus to the page.
  return (
    <main class="app">
      <AppHeader subtitle="Registra este equipo" />
      {notice ? (
        <section class="notice">
          <p>
            <strong>{REGISTER_NOTICE_TITLE}</strong>
            {' El botón de pánico de este equipo está desactivado y no enviará ninguna alerta.'}
          </p>
          <p class="muted small">{notice}</p>
          <p class="muted small">Si estás en peligro, llama al 911.</p>
        </section>
      ) : null}
      <form class="card" onSubmit={submit}>
        <label for="codigo">Código de registro</label>
        <input
          id="codigo"
          ref={field}
          value={code}
          placeholder="Ej.: KTRM204-7"
          readOnly={busy}
          aria-disabled={busy ? 'true' : undefined}
          aria-invalid={error ? 'true' : undefined}
          aria-describedby={error ? 'codigo-error codigo-ayuda' : 'codigo-ayuda'}
          onInput={(e) => setCode(e.currentTarget.value)}
        />
        <p class="muted small" id="codigo-ayuda">
          {REGISTER_HELP}
        </p>
        {error ? (
          <p class="error" id="codigo-error">
            {error}
          </p>
        ) : null}
        <button type="submit" disabled={!busy && blank} aria-disabled={busy ? 'true' : undefined}>
          {busy ? 'Registrando…' : 'Registrar equipo'}
        </button>
      </form>
    </main>
  );
}
