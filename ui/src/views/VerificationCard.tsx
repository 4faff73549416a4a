import type { Controller } from '../controller';
import { CheckItem } from './CheckItem';
import { useTestRun } from './TestRun';

export function VerificationCard({ controller }: { controller: Controller }) {
  const { result, busy, start } = useTestRun('Verificando…', controller.verifyDevice);

  return (
    <section class="card">
      <h2>Verificar el equipo</h2>
      <p class="muted small" id="verificar-ayuda">
        {'Comprueba que este equipo puede enviar un pánico. No envía ninguna alerta.'}
      </p>
      <button
        type="button"
        class="secondary"
        aria-disabled={busy ? 'true' : undefined}
        aria-describedby="verificar-ayuda"
        onClick={start}
      >
        {busy ? 'Verificando…' : 'Verificar el equipo'}
      </button>
      {result ? (
        <ul class="checks" aria-busy={busy ? 'true' : undefined}>
          {result.map((line) => (
            <CheckItem key={line.id} result={line} />
          ))}
        </ul>
      ) : null}
    </section>
  );
}
