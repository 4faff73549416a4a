// Saves each screen in light and dark as Chromium shows it at 460 x 640.
// Usage: node tests/ui/screenshots.mjs OUT_DIR   (after the page is built)
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { appState, launchBrowser, openPage, startServer } from './harness.mjs';

const out = process.argv[2] ?? 'screenshots';
mkdirSync(out, { recursive: true });

const SCREENS = {
  start: appState({ registered: null }),
  register: appState({ registered: false, registerNotice: 'Tu red no tiene el servicio activo.' }),
  main: appState({ locationPermission: 'prompt', message: 'Pánico enviado.' }),
  settings: appState({ view: 'settings' }),
};
const CHECKS = [
  ['registro', 'Registro del equipo', 'ok', 'Registrado a nombre de Ana Pérez.'],
  ['servidor', 'Conexión con el servidor', 'warn', 'Conectado. Hay un pánico activo en esta cuenta (n.º 12); se cancela desde la bandeja.'],
  ['atajo', 'Atajo de pánico', 'fail', 'El sistema no tiene registrado el atajo (otra aplicación puede estar usándolo). Cámbialo arriba.'],
].map(([id, label, status, detail]) => ({ id, label, status, detail }));

const server = await startServer();
const browser = await launchBrowser();
try {
  for (const scheme of ['light', 'dark']) {
    for (const [name, state] of Object.entries(SCREENS)) {
      const page = await openPage(browser, server.url, {
        state,
        colorScheme: scheme,
        answers: { verify_device: { ok: true, value: CHECKS } },
      });
      await page.locator(name === 'start' ? 'p.muted' : 'header h1').waitFor();
      if (name === 'settings') {
        await page.getByRole('button', { name: 'Verificar el equipo' }).click();
        await page.locator('.check').first().waitFor();
      }
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(out, `${name}-${scheme}.png`) });
      await page.screenshot({ path: join(out, `${name}-${scheme}-full.png`), fullPage: true });
      await page.context().close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${out}`);
