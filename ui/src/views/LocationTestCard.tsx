import { useState } from 'preact/hooks';
import type { Controller } from '../controller';
import type { CheckResult } from '../types';
import { CheckItem } from './CheckItem';

// The previous result stays shown while a new test runs.
export function LocationTestCard({ controller }: { controller: Controller }) {
  const [result, setResult] = useState<CheckResult | null>(null);
  const [busy, setBusy] = useState(false);

  async function run() {
    setBusy(true);
    try {
      setResult(await controller.testLocation());
    } finally {
      setBusy(false);
    }
  }

  return (
    <section class="card">
      <label>Ubicación</label>
      <p class="muted small">
        {'Con ubicación, el operador ve dónde estás. Sin ella, el pánico llega igual.'}
      </p>
      <button type="button" class="secondary" disabled={busy} onClick={run}>
        {busy ? 'Probando…' : 'Probar ubicación'}
      </button>
      {result ? (
        <ul class="checks" aria-live="polite">
          <CheckItem result={result} />
        </ul>
      ) : null}
    </section>
  );
}
