// Browser tests of the built page against a fake host.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  DIST_DIR,
  TRANSPORT,
  appState,
  closeChecked,
  cssOf,
  launchBrowser,
  openPage,
  postToPage,
  pushState,
  release,
  sent,
  setAnswer,
  startServer,
} from './harness.mjs';
import { recordAnnouncements, spoken, waitSaid, waitSpoken } from './speech.mjs';

const ACCENT = 'rgb(200, 16, 46)';
const OK_GREEN = 'rgb(27, 127, 59)';
const WARN_AMBER = 'rgb(179, 107, 0)';
const CAPTURING = 'Pulsa la nueva combinación… (Esc cancela)';

let browser;
let server;
const pages = [];

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Every page must run without script errors and without policy violations.
async function open(options) {
  const page = await openPage(browser, server.url, {
    ...options,
    initScripts: [[recordAnnouncements], ...(options?.initScripts ?? [])],
  });
  pages.push(page);
  return page;
}

// Waits until the first match of selector shows exactly `want`.
const until = (page, selector, want) =>
  page.waitForFunction(([s, w]) => document.querySelector(s)?.innerText === w, [selector, want], {
    timeout: 5000,
  });
const text = (page, selector) => page.locator(selector).innerText();
const texts = (page, selector) => page.locator(selector).allInnerTexts();
const childTags = (page, selector) =>
  page.$eval(selector, (el) =>
    [...el.children].map((c) => [c.tagName.toLowerCase(), ...c.classList].join('.')),
  );

describe('page and bridge', () => {
  it('is a plain document: one root, one external script and style sheet, nothing inline', async () => {
    const html = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');
    assert.match(html, /<html lang="es">/);
    assert.match(html, /<meta charset="UTF-8"/);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    assert.match(html, /<title>RED Orvalia<\/title>/);
    const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    assert.match(scripts[0][0], /type="module"[^>]*src="\/assets\/index-[\w-]+\.js"/);
    assert.equal(scripts[0][1].trim(), '', 'inline script');
    const sheets = html.match(/<link[^>]*rel="stylesheet"[^>]*>/g);
    assert.equal(sheets.length, 1);
    assert.match(sheets[0], /href="\/assets\/index-[\w-]+\.css"/);
    assert.doesNotMatch(html, /<style|style=/);
    assert.equal(html.match(/id="root"/g).length, 1);

    const page = await open({ state: appState({ registered: false }) });
    await page.getByText('Registrar equipo').waitFor();
    const inline = await page.evaluate(() => ({
      styled: document.querySelectorAll('[style]').length,
      styleTags: document.querySelectorAll('style').length,
      scripts: [...document.scripts].map((s) => s.src !== ''),
    }));
    assert.deepEqual(inline, { styled: 0, styleTags: 0, scripts: [true] });
    await closeChecked(page);
  });

  it('ships the logo as an 8-bit RGBA PNG of 480 x 259', () => {
    const logos = readdirSync(join(DIST_DIR, 'assets')).filter((f) =>
      /^orvalia-logo.*\.png$/.test(f),
    );
    assert.equal(logos.length, 1);
    const png = readFileSync(join(DIST_DIR, 'assets', logos[0]));
    assert.equal(png.toString('ascii', 12, 16), 'IHDR');
    assert.deepEqual(
      { width: png.readUInt32BE(16), height: png.readUInt32BE(20), depth: png[24], type: png[25] },
      { width: 480, height: 259, depth: 8, type: 6 },
    );
  });

  it('says ready first, as a JSON text with an integer id and empty args', async () => {
    const page = await open();
    await page.locator('.shortcut').waitFor();
    const raw = await page.evaluate(() => window.__fake.sent[0]);
    assert.equal(raw.name, 'ready');
    assert.ok(Number.isInteger(raw.id));
    assert.deepEqual(raw.args, {});
    await closeChecked(page);
  });

  it('frees a busy control when the host rejects the call', async () => {
    const page = await open({ state: appState({ view: 'settings' }) });
    await setAnswer(page, 'test_location', { ok: false, value: 'bad arguments' });
    await page.getByRole('button', { name: 'Probar ubicación' }).click();
    await page.getByRole('button', { name: 'Probar ubicación' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Probar ubicación' }).isEnabled(), true);
    assert.equal(await page.locator('.checks').count(), 0);
    // The views catch nothing: the host's text surfaces as an unhandled rejection.
    assert.deepEqual(page.errors.splice(0), ['bad arguments']);
    await closeChecked(page);
  });
});

describe(`host messages on ${TRANSPORT}`, () => {
  const RESULT = { id: 'ubicacion', label: 'Ubicación', status: 'ok', detail: 'Ubicación precisa.' };

  it('a host message of another shape answers no call and breaks nothing', async () => {
    const page = await open({ state: appState({ view: 'settings' }) });
    await setAnswer(page, 'test_location', 'hold');
    const button = page.getByRole('button', { name: 'Probar ubicación' });
    await button.click();
    await page.getByRole('button', { name: 'Probando…' }).waitFor();
    const [{ id }] = await sent(page, 'test_location');
    const state = { state: appState({ view: 'main' }), labels: {}, shortcutDisplay: 'x' };
    for (const junk of [
      null,
      'reply',
      [{ kind: 'reply', id, ok: true, value: RESULT }],
      { id, ok: true, value: RESULT },
      { kind: 'reply', id: String(id), ok: true, value: RESULT },
      { kind: 'reply', id, ok: 'true', value: RESULT },
      { kind: 'state' },
      { kind: 'state', payload: [state] },
      { kind: 'estado', payload: state },
    ]) {
      await postToPage(page, junk);
    }
    await page.waitForTimeout(100);
    assert.equal(await page.getByRole('button', { name: 'Probando…' }).isDisabled(), true);
    assert.equal(await page.locator('.check').count(), 0);
    await release(page, 'test_location', true, RESULT);
    await page.locator('.check.ok').waitFor();
    assert.equal(await text(page, '.check strong'), 'Ubicación');
    await closeChecked(page);
  });
});

describe('start text', () => {
  for (const [name, options] of [
    ['before any state arrives', { answers: { ready: 'hold' } }],
    ['while registered is still unknown', { state: appState({ registered: null }) }],
  ]) {
    it(`shows only "Iniciando…" ${name}`, async () => {
      const page = await open(options);
      await page.getByText('Iniciando…').waitFor();
      // The live regions are there from the start, empty, after the view.
      assert.deepEqual(await childTags(page, '#root'), ['main.app', 'div.sr-only', 'div.sr-only']);
      assert.deepEqual(
        await page.$$eval('#root > div', (ds) => ds.map((d) => [d.getAttribute('role'), d.getAttribute('aria-live'), d.innerText])),
        [['status', 'polite', ''], ['alert', 'assertive', '']],
      );
      assert.deepEqual(await childTags(page, 'main.app'), ['p.muted']);
      assert.equal(await text(page, 'main.app'), 'Iniciando…');
      await closeChecked(page);
    });
  }
});

describe('register view', () => {
  const NOTICE = 'Tu red no tiene el servicio activo.';

  it('without notice: header and form only, the code field focused, blank codes not sent', async () => {
    const page = await open({ state: appState({ registered: false, nombre: null }) });
    await page.locator('form.card').waitFor();
    assert.deepEqual(await childTags(page, 'main.app'), ['header.header', 'form.card']);
    assert.deepEqual(await childTags(page, 'header.header'), ['img.logo', 'h1', 'p.muted']);
    assert.equal(await text(page, 'header p'), 'Registra este equipo');
    assert.equal(await page.getAttribute('img.logo', 'alt'), 'Orvalia Security');
    assert.match(await page.getAttribute('img.logo', 'src'), /\/assets\/orvalia-logo[^/]*\.png$/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'codigo');
    assert.equal(await page.getAttribute('#codigo', 'placeholder'), 'Ej.: KTRM204-7');
    assert.equal(await text(page, 'label[for="codigo"]'), 'Código de registro');
    assert.equal(
      await text(page, 'form p.muted.small'),
      'Te lo entrega el administrador al crear tu red. Formato: cédula del abonado, guion y número de red.',
    );

    const submit = page.locator('button[type="submit"]');
    for (const [code, enabled] of [['', false], ['   ', false], [' \t ', false], ['K', true], ['', false]]) {
      await page.fill('#codigo', code);
      assert.equal(await submit.isEnabled(), enabled, `code ${JSON.stringify(code)}`);
    }
    await page.fill('#codigo', '   ');
    await page.press('#codigo', 'Enter');
    await page.waitForTimeout(50);
    assert.deepEqual(await sent(page, 'register'), []);
    await closeChecked(page);
  });

  it('with a notice: the "Servicio no contratado." block sits above the form', async () => {
    const page = await open({ state: appState({ registered: false, registerNotice: NOTICE }) });
    await page.locator('.notice').waitFor();
    assert.deepEqual(await childTags(page, 'main.app'), ['header.header', 'section.notice', 'form.card']);
    // Said through the page's alert region, so the block itself is no alert.
    assert.equal(await page.getAttribute('.notice', 'role'), null);
    assert.deepEqual(await waitSpoken(page, 'assertive', 1), [`Servicio no contratado. ${NOTICE}`]);
    assert.deepEqual(await texts(page, '.notice p'), [
      'Servicio no contratado. El botón de pánico de este equipo está desactivado y no enviará ninguna alerta.',
      NOTICE,
      'Si estás en peligro, llama al 911.',
    ]);
    assert.equal(await text(page, '.notice p:first-child strong'), 'Servicio no contratado.');
    assert.deepEqual(await page.$$eval('.notice p', (ps) => ps.map((p) => p.className)), [
      '',
      'muted small',
      'muted small',
    ]);
    // An empty notice is no notice.
    await pushState(page, { registerNotice: '' });
    await page.locator('.notice').waitFor({ state: 'detached' });
    await closeChecked(page);
  });

  it('a refused code shows the error in the error colour and keeps the typed code', async () => {
    const page = await open({ state: appState({ registered: false }) });
    await setAnswer(page, 'register', 'hold');
    await page.fill('#codigo', ' KTRM204-7 ');
    await page.click('button[type="submit"]');
    const busyButton = page.locator('button[type="submit"]');
    await until(page, 'button[type="submit"]', 'Registrando…');
    assert.equal(await busyButton.isDisabled(), true);
    assert.equal(await page.locator('#codigo').isDisabled(), true);
    assert.deepEqual(await sent(page, 'register').then((m) => m.map((x) => x.args)), [
      { code: ' KTRM204-7 ' },
    ]);

    await release(page, 'register', true, 'Código de registro inválido.');
    const error = page.locator('p.error#codigo-error');
    await error.waitFor();
    assert.equal(await error.innerText(), 'Código de registro inválido.');
    assert.equal(await page.getAttribute('#codigo', 'aria-invalid'), 'true');
    assert.equal(await page.getAttribute('#codigo', 'aria-describedby'), 'codigo-error codigo-ayuda');
    assert.deepEqual(await waitSpoken(page, 'assertive', 1), ['Código de registro inválido.']);
    assert.equal(await cssOf(page, 'p.error', 'color'), 'rgb(176, 0, 32)');
    assert.equal(await page.inputValue('#codigo'), ' KTRM204-7 ');
    assert.equal(await busyButton.innerText(), 'Registrar equipo');
    assert.deepEqual(await childTags(page, 'form.card'), [
      'label',
      'input',
      'p.muted.small',
      'p.error',
      'button',
    ]);
    await closeChecked(page);
  });

  it('an accepted code leads to the main view', async () => {
    const page = await open({ state: appState({ registered: false, registerNotice: 'x' }) });
    await setAnswer(page, 'register', {
      ok: true,
      value: null,
      patch: { registered: true, nombre: 'Luis', registerNotice: null },
    });
    await page.fill('#codigo', 'KTRM204-7');
    await page.press('#codigo', 'Enter');
    await page.locator('.shortcut').waitFor();
    assert.equal(await text(page, 'header p'), 'Equipo registrado: Luis');
    await closeChecked(page);
  });
});

describe('main view', () => {
  for (const [nombre, subtitle] of [
    ['Ana Pérez', 'Equipo registrado: Ana Pérez'],
    [null, 'Equipo registrado'],
    ['', 'Equipo registrado'],
  ]) {
    it(`subtitle for nombre ${JSON.stringify(nombre)}`, async () => {
      const page = await open({ state: appState({ nombre }) });
      await page.locator('.shortcut').waitFor();
      assert.equal(await text(page, 'header p.muted'), subtitle);
      await closeChecked(page);
    });
  }

  const NOTICES = {
    prompt: {
      tags: ['p', 'button', 'p.muted.small'],
      texts: [
        'Ubicación sin permitir. Un pánico saldría sin tu ubicación.',
        'Permitir ubicación',
        'En el aviso que aparece elige «Permitir» (no «Solo esta vez»), para que no vuelva a preguntar.',
      ],
      bold: 'Ubicación sin permitir.',
    },
    denied: {
      tags: ['p', 'p.muted.small'],
      texts: [
        'Ubicación bloqueada. Un pánico saldría sin tu ubicación.',
        'Revisa en Windows: Privacidad y seguridad → Ubicación, "Servicios de ubicación" y "Permitir que las aplicaciones de escritorio accedan a tu ubicación".',
      ],
      bold: 'Ubicación bloqueada.',
    },
    granted: null,
    unknown: null,
  };
  for (const [permission, notice] of Object.entries(NOTICES)) {
    it(`location permission "${permission}": ${notice ? 'notice' : 'no notice'}`, async () => {
      const page = await open({ state: appState({ locationPermission: permission }) });
      await page.locator('.shortcut').waitFor();
      const main = await childTags(page, 'main.app');
      if (!notice) {
        assert.deepEqual(main, ['header.header', 'section.card', 'footer.footer']);
      } else {
        assert.deepEqual(main, ['header.header', 'section.notice', 'section.card', 'footer.footer']);
        assert.equal(await page.getAttribute('.notice', 'role'), null);
        assert.deepEqual(await waitSpoken(page, 'assertive', 1), [notice.texts[0]]);
        assert.deepEqual(await childTags(page, '.notice'), notice.tags);
        assert.deepEqual(await page.$$eval('.notice > *', (els) => els.map((e) => e.innerText)), notice.texts);
        assert.equal(await text(page, '.notice strong'), notice.bold);
      }
      await closeChecked(page);
    });
  }

  it('shows the shortcut, the status line when there is a message, and buttons without busy state', async () => {
    const page = await open({ state: appState({ locationPermission: 'prompt', message: 'Pánico enviado.' }) });
    await page.locator('.shortcut').waitFor();
    assert.deepEqual(await childTags(page, 'section.card'), [
      'p',
      'p.shortcut',
      'p.muted.small',
      'p.status',
      'button.secondary',
    ]);
    assert.equal(await text(page, 'section.card > p:first-child'), 'Para enviar un pánico pulsa:');
    assert.equal(await text(page, '.shortcut'), 'Control + Alt + P');
    // Read as it stands, not as a label in its place.
    assert.equal(await page.getAttribute('.shortcut', 'aria-label'), null);
    assert.equal(
      await text(page, 'section.card p.muted.small'),
      'Funciona con esta ventana cerrada. La app sigue residente en la bandeja del sistema.',
    );
    // Already there when the page starts: shown, not announced.
    assert.equal(await page.getAttribute('.status', 'role'), null);
    assert.deepEqual(await spoken(page, 'polite'), []);
    assert.equal(await text(page, '.status'), 'Pánico enviado.');
    assert.equal(await cssOf(page, '.status', 'borderLeftColor'), ACCENT);
    assert.equal(await cssOf(page, '.status', 'borderLeftWidth'), '4px');

    for (const [label, command] of [
      ['Cancelar pánico activo', 'cancel_panic'],
      ['Permitir ubicación', 'request_location_permission'],
    ]) {
      const button = page.getByRole('button', { name: label });
      await button.click();
      await button.click();
      assert.equal(await button.isEnabled(), true);
      assert.equal((await sent(page, command)).length, 2, command);
    }

    await pushState(page, { message: null, shortcut: 'Control+Shift+F5' });
    await page.locator('.status').waitFor({ state: 'detached' });
    assert.equal(await text(page, '.shortcut'), 'Control + Shift + F5');
    await closeChecked(page);
  });

  it('"Ajustes" opens the settings view', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Ajustes' }).click();
    await page.locator('button.capture').waitFor();
    assert.equal((await sent(page, 'open_settings')).length, 1);
    assert.equal(await page.getAttribute('footer.footer button', 'class'), 'link');
    await closeChecked(page);
  });
});

describe('settings view', () => {
  const settings = (patch = {}) => appState({ view: 'settings', ...patch });
  const capture = (page) => page.locator('button.capture');

  it('lays out the four cards and the footer, with the help line and the name', async () => {
    const page = await open({ state: settings() });
    await capture(page).waitFor();
    assert.equal(await text(page, 'header p.muted'), 'Ajustes');
    assert.deepEqual(await childTags(page, 'main.app'), [
      'header.header',
      'section.card',
      'section.card',
      'section.card',
      'section.card',
      'footer.footer',
    ]);
    assert.deepEqual(await page.$$eval('section.card > h2', (ls) => ls.map((l) => l.innerText)), [
      'Atajo de pánico',
      'Ubicación',
      'Verificar el equipo',
      'Este equipo',
    ]);
    assert.equal(await capture(page).innerText(), 'Control + Alt + P');
    assert.equal(await capture(page).getAttribute('type'), 'button');
    assert.equal(
      await text(page, 'section.card:nth-of-type(1) p.muted.small'),
      'Debe incluir al menos Ctrl, Alt, Shift o Win y una tecla: una letra, un número (también del teclado numérico) o F1–F24. Esc cancela el cambio. Por defecto: Control + Alt + P.',
    );
    assert.equal(await text(page, 'section.card:nth-of-type(4) p.muted.small'), 'Ana Pérez');
    await pushState(page, { nombre: null });
    await page.getByText('Registrado', { exact: true }).waitFor();
    await closeChecked(page);
  });

  it('P alone shows the hint and keeps capturing; Control+P sets "Control+P"', async () => {
    const page = await open({ state: settings() });
    await capture(page).click();
    await until(page, 'button.capture', CAPTURING);

    await page.keyboard.press('p');
    const error = page.locator('p.error#atajo-error');
    await error.waitFor();
    assert.equal(await error.innerText(), 'Incluye al menos Ctrl, Alt, Shift o Win junto con la tecla.');
    assert.equal(await capture(page).innerText(), CAPTURING);
    assert.deepEqual((await sent(page, 'capture_key')).map((m) => m.args), [
      { key: 'p', code: 'KeyP', ctrlKey: false, altKey: false, shiftKey: false, metaKey: false },
    ]);

    await page.keyboard.press('Control+KeyP');
    await until(page, 'button.capture', 'Control + P');
    assert.deepEqual((await sent(page, 'set_shortcut')).map((m) => m.args), [{ accelerator: 'Control+P' }]);
    assert.deepEqual((await sent(page, 'capture_key')).slice(1).map((m) => [m.args.key, m.args.ctrlKey]), [
      ['Control', true],
      ['p', true],
    ]);
    assert.equal(await error.count(), 0, 'success removes the shown error');
    await closeChecked(page);
  });

  it('Tab while capturing is captured too: the host hint shows, focus stays', async () => {
    const page = await open({ state: settings() });
    await capture(page).click();
    await page.keyboard.press('Tab');
    await page.locator('p.error').waitFor();
    assert.equal(
      await text(page, 'p.error'),
      'Esa tecla no se puede usar en el atajo. Usa una letra, un número (también del teclado numérico) o F1–F24.',
    );
    assert.equal(await page.evaluate(() => document.activeElement.className), 'capture');
    assert.equal(await capture(page).innerText(), CAPTURING);
    await closeChecked(page);
  });

  it('an answer that arrives after capture was left changes nothing', async () => {
    const page = await open({ state: settings() });
    await setAnswer(page, 'capture_key', 'hold');
    await capture(page).click();
    await page.keyboard.press('Control+KeyJ');
    await page.waitForFunction(() => window.__fake.held.length === 2);
    await page.keyboard.press('Escape');
    await release(page, 'capture_key', true, { accelerator: null, hint: null });
    await release(page, 'capture_key', true, { accelerator: 'Control+J', hint: null });
    await page.waitForTimeout(50);
    assert.deepEqual(await sent(page, 'set_shortcut'), []);
    assert.equal(await capture(page).innerText(), 'Control + Alt + P');
    await closeChecked(page);
  });

  it('a modifier alone leaves the shown error as it was', async () => {
    const page = await open({ state: settings({ shortcutError: 'El atajo no se pudo registrar.' }) });
    await capture(page).click();
    await page.keyboard.down('Shift');
    await page.waitForFunction(() => window.__fake.sent.some((m) => m.name === 'capture_key'));
    await page.keyboard.up('Shift');
    await page.waitForTimeout(50);
    assert.equal(await text(page, 'p.error'), 'El atajo no se pudo registrar.');
    assert.equal(await capture(page).innerText(), CAPTURING);
    await closeChecked(page);
  });

  for (const [how, leave] of [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['a click elsewhere', (page) => page.click('h1')],
  ]) {
    it(`${how} leaves capture with no change`, async () => {
      const page = await open({ state: settings({ shortcutError: 'Atajo en uso.' }) });
      await capture(page).click();
      await until(page, 'button.capture', CAPTURING);
      await leave(page);
      await page.getByText('Control + Alt + P', { exact: true }).waitFor();
      assert.equal(await text(page, 'p.error'), 'Atajo en uso.');
      assert.deepEqual(await sent(page, 'set_shortcut'), []);
      assert.deepEqual(await sent(page, 'capture_key'), [], 'Escape is handled in the page');
      // Not capturing any more: a key press is not captured.
      await capture(page).focus();
      await page.keyboard.press('Control+KeyK');
      await page.waitForTimeout(50);
      assert.deepEqual(await sent(page, 'capture_key'), []);
      await closeChecked(page);
    });
  }

  it('Enter on the focused button starts capturing', async () => {
    const page = await open({ state: settings() });
    await capture(page).focus();
    await page.keyboard.press('Enter');
    await until(page, 'button.capture', CAPTURING);
    await closeChecked(page);
  });

  it('a failing set_shortcut keeps the old shortcut and shows the error until a later success', async () => {
    const page = await open({ state: settings() });
    await setAnswer(page, 'set_shortcut', { ok: true, value: 'No se pudo registrar Control + Alt + Q.' });
    await capture(page).click();
    await page.keyboard.press('Control+Alt+KeyQ');
    const error = page.locator('p.error#atajo-error');
    await error.waitFor();
    assert.equal(await error.innerText(), 'No se pudo registrar Control + Alt + Q.');
    assert.equal(await capture(page).innerText(), 'Control + Alt + P');
    assert.equal(await cssOf(page, 'p.error', 'color'), 'rgb(176, 0, 32)');

    await setAnswer(page, 'set_shortcut', null);
    await capture(page).click();
    await page.keyboard.press('Control+Shift+KeyO');
    await until(page, 'button.capture', 'Control + Shift + O');
    await error.waitFor({ state: 'detached' });
    await closeChecked(page);
  });

  it('takes shortcutError when first shown only', async () => {
    const page = await open({ state: settings({ shortcutError: 'Primero.' }) });
    await page.locator('p.error').waitFor();
    await pushState(page, { shortcutError: 'Segundo.', shortcut: 'Alt+F2' });
    await page.getByText('Alt + F2', { exact: true }).waitFor();
    assert.equal(await text(page, 'p.error'), 'Primero.');
    // Reopening takes the current one.
    await page.getByRole('button', { name: 'Volver' }).click();
    await page.getByRole('button', { name: 'Ajustes' }).click();
    await page.getByText('Segundo.').waitFor();
    await closeChecked(page);
  });

  it('the location test: busy while it runs, the old result kept, then replaced', async () => {
    const page = await open({ state: settings() });
    await setAnswer(page, 'test_location', 'hold');
    const button = page.locator('section.card:nth-of-type(2) button');
    assert.equal(await button.getAttribute('class'), 'secondary');
    await button.click();
    await until(page, 'section.card:nth-of-type(2) button', 'Probando…');
    assert.equal(await button.isDisabled(), true);
    await release(page, 'test_location', true, {
      id: 'ubicacion',
      label: 'Ubicación',
      status: 'warn',
      detail: 'Ubicación aproximada.',
    });
    await page.locator('.check.warn').waitFor();
    assert.deepEqual([await button.innerText(), await button.isEnabled()], ['Probar ubicación', true]);
    await waitSaid(page, 'polite', 'Ubicación: Atención. Ubicación aproximada.');
    assert.equal(await text(page, '.check strong'), 'Ubicación');
    assert.equal(await text(page, '.check p.muted.small'), 'Ubicación aproximada.');

    await button.click();
    await until(page, 'section.card:nth-of-type(2) button', 'Probando…');
    assert.equal(await page.locator('.check.warn').count(), 1, 'previous result stays while busy');
    await release(page, 'test_location', true, {
      id: 'ubicacion',
      label: 'Ubicación',
      status: 'ok',
      detail: 'Ubicación precisa.',
    });
    await page.locator('.check.ok').waitFor();
    assert.equal(await page.locator('.check').count(), 1);
    await closeChecked(page);
  });

  it('the verification lists every line in order with its glyph and circle colour', async () => {
    const page = await open({ state: settings() });
    await setAnswer(page, 'verify_device', 'hold');
    const button = page.getByRole('button', { name: 'Verificar el equipo' });
    await button.click();
    await until(page, 'section.card:nth-of-type(3) button', 'Verificando…');
    assert.equal(await page.locator('section.card:nth-of-type(3) button').isDisabled(), true);
    const lines = [
      ['registro', 'Registro del equipo', 'ok', 'Equipo registrado.', '✓', 'Correcto', OK_GREEN],
      ['servidor', 'Conexión con el servidor', 'warn', 'Hay un pánico activo.', '!', 'Atención', WARN_AMBER],
      ['atajo', 'Atajo de pánico', 'fail', 'No registrado.', '✕', 'Falla', ACCENT],
    ];
    await release(page, 'verify_device', true, lines.map(([id, label, status, detail]) => ({ id, label, status, detail })));
    await page.locator('section.card:nth-of-type(3) .check').first().waitFor();
    const shown = await page.$$eval('section.card:nth-of-type(3) .check', (items) =>
      items.map((li) => {
        const icon = li.querySelector('span.icon');
        const style = getComputedStyle(icon);
        return [
          li.className,
          li.querySelector('strong').innerText,
          li.querySelector('p.muted.small').innerText,
          icon.innerText,
          icon.getAttribute('role'),
          icon.getAttribute('aria-label'),
          style.backgroundColor,
          style.color,
          style.width,
          style.height,
        ];
      }),
    );
    assert.deepEqual(
      shown,
      lines.map(([, label, status, detail, glyph, spoken, colour]) => [
        `check ${status}`,
        label,
        detail,
        glyph,
        'img',
        spoken,
        colour,
        'rgb(255, 255, 255)',
        '22px',
        '22px',
      ]),
    );
    await closeChecked(page);
  });

  it('leaving the view discards the results; "Olvidar" leads to the register view without notice', async () => {
    const line = { id: 'ubicacion', label: 'Ubicación', status: 'ok', detail: 'Bien.' };
    const page = await open({
      state: settings({ registerNotice: null }),
      answers: {
        test_location: { ok: true, value: line },
        verify_device: { ok: true, value: [{ ...line, id: 'registro' }] },
      },
    });
    await page.getByRole('button', { name: 'Verificar el equipo' }).click();
    await page.getByRole('button', { name: 'Probar ubicación' }).click();
    await page.locator('.checks').nth(1).waitFor();
    await page.getByRole('button', { name: 'Volver' }).click();
    await page.locator('.shortcut').waitFor();
    assert.equal((await sent(page, 'close_settings')).length, 1);
    await page.getByRole('button', { name: 'Ajustes' }).click();
    await capture(page).waitFor();
    assert.equal(await page.locator('.checks').count(), 0);

    await page.getByRole('button', { name: 'Olvidar registro de este equipo' }).click();
    await page.locator('#codigo').waitFor();
    assert.equal((await sent(page, 'forget')).length, 1);
    assert.equal(await page.locator('.notice').count(), 0);
    await closeChecked(page);
  });
});

describe('keyboard', () => {
  for (const [name, state] of [
    ['register', appState({ registered: false })],
    ['main', appState({ locationPermission: 'prompt', message: 'Listo.' })],
    ['settings', appState({ view: 'settings' })],
  ]) {
    it(`${name}: Tab reaches every control, and the focus is visible`, async () => {
      const page = await open({ state });
      await page.locator('header h1').waitFor();
      if (name === 'register') await page.fill('#codigo', 'X'); // enables the submit button
      const controls = await page.$$eval('button, input', (els) => els.length);
      const reached = new Set();
      await page.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < controls + 2; i++) {
        await page.keyboard.press('Tab');
        const focus = await page.evaluate(() => {
          const el = document.activeElement;
          const style = getComputedStyle(el);
          return { tag: el.outerHTML.slice(0, 60), outline: `${style.outlineStyle} ${style.outlineWidth}` };
        });
        if (focus.tag.startsWith('<body')) continue;
        assert.equal(focus.outline, 'solid 2px', focus.tag);
        reached.add(focus.tag);
      }
      assert.equal(reached.size, controls);
      await closeChecked(page);
    });
  }
});

describe('colours and layout', () => {
  const SCHEMES = {
    light: { bg: 'rgb(244, 245, 247)', card: 'rgb(255, 255, 255)', text: 'rgb(28, 36, 48)', error: 'rgb(176, 0, 32)' },
    dark: { bg: 'rgb(20, 24, 31)', card: 'rgb(29, 35, 45)', text: 'rgb(232, 236, 241)', error: 'rgb(255, 107, 129)' },
  };
  for (const [scheme, want] of Object.entries(SCHEMES)) {
    it(`${scheme} scheme: background, cards, text, buttons and errors`, async () => {
      const page = await open({ colorScheme: scheme, state: appState({ registered: false, registerNotice: 'n' }) });
      await page.fill('#codigo', 'X');
      await page.press('#codigo', 'Enter');
      await page.locator('p.error').waitFor();
      assert.deepEqual(
        {
          bg: await cssOf(page, 'body', 'backgroundColor'),
          card: await cssOf(page, '.card', 'backgroundColor'),
          notice: await cssOf(page, '.notice', 'backgroundColor'),
          text: await cssOf(page, 'body', 'color'),
          button: await cssOf(page, 'button[type="submit"]', 'backgroundColor'),
          buttonText: await cssOf(page, 'button[type="submit"]', 'color'),
          error: await cssOf(page, 'p.error', 'color'),
          noticeBar: await cssOf(page, '.notice', 'borderLeftColor'),
          logo: await cssOf(page, 'img.logo', 'backgroundColor'),
        },
        {
          bg: want.bg,
          card: want.card,
          notice: want.card,
          text: want.text,
          button: ACCENT,
          buttonText: 'rgb(255, 255, 255)',
          error: want.error,
          noticeBar: WARN_AMBER,
          logo: 'rgb(255, 255, 255)',
        },
      );
      await closeChecked(page);
    });
  }

  for (const state of [
    appState({ registered: false, registerNotice: 'Tu red no tiene el servicio activo.' }),
    appState({ locationPermission: 'denied', message: 'No se pudo enviar el pánico. Revisa tu conexión.' }),
    appState({ view: 'settings', shortcutError: 'Atajo en uso por otra aplicación.' }),
  ]) {
    it(`no horizontal overflow at 460 px (registered ${state.registered}, view ${state.view})`, async () => {
      const page = await open({ state });
      await page.locator('header h1').waitFor();
      const widths = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        widest: Math.max(...[...document.querySelectorAll('main *')].map((e) => e.getBoundingClientRect().right)),
      }));
      assert.ok(widths.page <= 460 && widths.widest <= 460, JSON.stringify(widths));
      const logo = await page.$eval('img.logo', (img) => [img.getBoundingClientRect().width, img.naturalWidth]);
      assert.deepEqual(logo, [150, 480]);
      await closeChecked(page);
    });
  }
});
