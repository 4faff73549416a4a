// Saves each screen in light and dark as Chromium shows it at 460 x 640.
// Usage: node tests/ui/screenshots.mjs OUT_DIR   (after the page is built)
// With --accessibility: the main and settings screens in forced colours (light and dark) and
// with the text at 200 % instead, named accessibility-*.png.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { appState, launchBrowser, openPage, startServer } from './harness.mjs';

const accessibility = process.argv.includes('--accessibility');
const out = process.argv.slice(2).find((a) => !a.startsWith('--')) ?? 'screenshots';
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

async function reach(page, name) {
  await page.locator(name === 'start' ? 'p.muted' : 'header h1').waitFor();
  if (name === 'settings') {
    await page.getByRole('button', { name: 'Verificar el equipo' }).click();
    await page.locator('.check').first().waitFor();
  }
  await page.evaluate(() => document.fonts.ready);
}

// Forced colours with the focus ring on a button; text at 200 % scrolled to the top and, as a
// second picture, to the end.
async function accessibilityShots(browser, server) {
  const answers = { verify_device: { ok: true, value: CHECKS } };
  for (const name of ['main', 'settings']) {
    for (const scheme of ['light', 'dark']) {
      const page = await openPage(browser, server.url, {
        state: SCREENS[name],
        colorScheme: scheme,
        answers,
        context: { forcedColors: 'active' },
      });
      await reach(page, name);
      if (name === 'settings') {
        // A test running: the busy button greyed, the focus ring kept on it.
        await page.evaluate(() => (window.__fake.answers.test_location = 'hold'));
        await page.getByRole('button', { name: 'Probar ubicación' }).focus();
        await page.keyboard.press('Enter');
        await page.getByText('Probando…').waitFor();
        await page.evaluate(() => window.scrollTo(0, 300));
      } else {
        await page.keyboard.press('Tab');
      }
      await page.screenshot({ path: join(out, `accessibility-forced-colors-${name}-${scheme}.png`) });
      await page.context().close();
    }
    const page = await openPage(browser, server.url, { state: SCREENS[name], answers });
    await page.evaluate(() => (document.documentElement.style.fontSize = '200%'));
    await reach(page, name);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(out, `accessibility-text-200-${name}-top.png`) });
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.screenshot({ path: join(out, `accessibility-text-200-${name}-end.png`) });
    await page.context().close();
  }
}

const server = await startServer();
const browser = await launchBrowser();
try {
  if (accessibility) await accessibilityShots(browser, server);
  else for (const scheme of ['light', 'dark']) {
    for (const [name, state] of Object.entries(SCREENS)) {
      const page = await openPage(browser, server.url, {
        state,
        colorScheme: scheme,
        answers: { verify_device: { ok: true, value: CHECKS } },
      });
      await reach(page, name);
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
