import type { CheckResult, CheckStatus } from '../types';

export const CHECK_GLYPHS: Record<CheckStatus, { glyph: string; label: string }> = {
  ok: { glyph: '✓', label: 'Correcto' },
  warn: { glyph: '!', label: 'Atención' },
  fail: { glyph: '✕', label: 'Falla' },
};

// One result as a reader hears it when it arrives.
export function spokenResult(result: CheckResult): string {
  return `${result.label}: ${CHECK_GLYPHS[result.status].label}. ${result.detail}`;
}

export function CheckItem({ result }: { result: CheckResult }) {
  const glyph = CHECK_GLYPHS[result.status];
  return (
    <li class={`check ${result.status}`}>
      <span class="icon" role="img" aria-label={glyph.label}>
        {glyph.glyph}
      </span>
      <div>
        <strong>{result.label}</strong>
        <p class="muted small">{result.detail}</p>
      </div>
    </li>
  );
}
