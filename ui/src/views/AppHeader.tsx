import logoUrl from '../assets/orvalia-logo.png';

export function AppHeader({ subtitle }: { subtitle: string }) {
  return (
    <header class="header">
      <img class="logo" src={logoUrl} alt="Orvalia Security" />
      <h1>RED Orvalia</h1>
      <p class="muted">{subtitle}</p>
    </header>
  );
}
