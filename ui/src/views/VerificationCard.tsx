import { useState } from 'preact/hooks';
import type { Controller } from '../controller';
import type { CheckResult } from '../types';
import { CheckItem } from './CheckItem';

export function VerificationCard({ controller }: { controller: Controller }) {
  const [results, setResults] = useState<CheckResult[] | null>(null);
  const [busy, setBusy] = useState(false);

  async function run() {
    setBusy(true);
    try {
      setResults(await controller.verifyDevice());
    } finally {
      setBusy(false);
    }
  }

  return (
    <section class="card">
      <label>Verificar el equipo</label>
      <p class="muted small">
        {'Comprueba que este equipo puede enviar un pánico. No envía ninguna alerta.'}
      </p>
      <button type="button" class="secondary" disabled={busy} onClick={run}>
        {busy ? 'Verificando…' : 'Verificar el equipo'}
      </button>
      {results ? (
        <ul class="checks" aria-live="polite">
          {results.map((result) => (
            <CheckItem key={result.id} result={result} />
          ))}
        </ul>
      ) : null}
    </section>
  );
}
