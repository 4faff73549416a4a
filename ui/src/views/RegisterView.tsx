import { useEffect, useRef, useState } from 'preact/hooks';
import type { Controller } from '../controller';
import { AppHeader } from './AppHeader';

const REGISTER_HELP =
  'Te lo entrega el administrador al crear tu red. Formato: cédula del abonado, guion y número de red.';

export function RegisterView({ controller, notice }: { controller: Controller; notice: string | null }) {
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
      setError(await controller.register(code));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main class="app">
      <AppHeader subtitle="Registra este equipo" />
      {notice ? (
        <section class="notice" role="alert">
          <p>
            <strong>Servicio no contratado.</strong>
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
          disabled={busy}
          onInput={(e) => setCode(e.currentTarget.value)}
        />
        <p class="muted small">{REGISTER_HELP}</p>
        {error ? (
          <p class="error" role="alert">
            {error}
          </p>
        ) : null}
        <button type="submit" disabled={busy || blank}>
          {busy ? 'Registrando…' : 'Registrar equipo'}
        </button>
      </form>
    </main>
  );
}
