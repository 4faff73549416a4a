import type { Announcer } from '../announcer';

// Visually hidden; their text is what the announcer last said.
export function LiveRegions({ announcer }: { announcer: Announcer }) {
  return (
    <>
      <div
        id="anuncio-estado"
        class="sr-only"
        role="status"
        aria-live="polite"
        aria-atomic="true"
        ref={(el) => announcer.attach('polite', el)}
      />
      <div
        id="anuncio-alerta"
        class="sr-only"
        role="alert"
        aria-live="assertive"
        aria-atomic="true"
        ref={(el) => announcer.attach('assertive', el)}
      />
    </>
  );
}
