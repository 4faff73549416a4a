import { useEffect, useRef } from 'preact/hooks';
import logoUrl from '../assets/orvalia-logo.png';

// With `focus`, the heading takes the focus when the view is shown, so a reader says where it
// is ("RED Orvalia", then the subtitle as its description) instead of losing the focus.
export function AppHeader({ subtitle, focus = false }: { subtitle: string; focus?: boolean }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (focus) heading.current?.focus();
  }, []);
  return (
    <header class="header">
      <img class="logo" src={logoUrl} alt="Orvalia Security" />
      <h1 ref={heading} tabIndex={-1} aria-describedby="subtitulo">
        RED Orvalia
      </h1>
      <p class="muted" id="subtitulo">
        {subtitle}
      </p>
    </header>
  );
}
