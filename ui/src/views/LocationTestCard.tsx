import type { Controller } from '../controller';
import { CheckItem } from './CheckItem';
import { useTestRun } from './TestRun';

// The previous result stays shown while a new test runs.
export function LocationTestCard({ controller }: { controller: Controller }) {
  const { result, busy, start } = useTestRun('Probando…', controller.testLocation);

  return (
    <section class="card">
      <h2>Ubicación</h2>
      <p class="muted small" id="ubicacion-ayuda">
        {'Con ubicación, el operador ve dónde estás. Sin ella, el pánico llega igual.'}
      </p>
      <button
        type="button"
        class="secondary"
        aria-disabled={busy ? 'true' : undefined}
        aria-describedby="ubicacion-ayuda"
        onClick={start}
      >
        {busy ? 'Probando…' : 'Probar ubicación'}
      </button>
      {result ? (
        <ul class="checks" aria-busy={busy ? 'true' : undefined}>
          <CheckItem result={result} />
        </ul>
      ) : null}
    </section>
  );
}
