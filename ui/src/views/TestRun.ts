import { useContext, useState } from 'preact/hooks';
import { AnnouncerContext } from '../announcer';
import type { CheckResult } from '../types';
import { spokenResult } from './CheckItem';

// A test started from a button and waited for: the button stays focusable while it runs
// (aria-disabled, not disabled, so the focus stays on it), the run is announced as busy
// with the button's busy text, and its results are announced when they arrive.
export function useTestRun<T extends CheckResult | CheckResult[]>(busyText: string, run: () => Promise<T>) {
  const announcer = useContext(AnnouncerContext);
  const [result, setResult] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);

  async function start() {
    if (busy) return;
    setBusy(true);
    announcer.say(busyText);
    try {
      const next = await run();
      setResult(next);
      const lines: CheckResult[] = Array.isArray(next) ? next : [next as CheckResult];
      announcer.say(lines.map(spokenResult).join(' '));
    } finally {
      setBusy(false);
    }
  }

  return { result, busy, start };
}
