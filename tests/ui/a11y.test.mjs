// The page for keyboard and screen-reader users, against the fake host: axe-core over every
// view and state, keyboard walks of the main tasks (the host slow to answer), what the live
// regions say over time, contrast, forced colours, reduced motion and text at 200 %.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  TRANSPORT,
  UI_DIR,
  appState,
  closeChecked,
  launchBrowser,
  openPage,
  pushState,
  release,
  setAnswer,
  startServer,
} from './harness.mjs';
import { recordAnnouncements, spoken, waitSaid } from './speech.mjs';

const AXE_SOURCE = readFileSync(
  createRequire(join(UI_DIR, 'package.json')).resolve('axe-core/axe.min.js'),
  'utf8',
);
// WCAG 2.0, 2.1 and 2.2 A and AA, and axe's best practices.
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

const CAPTURING = 'Pulsa la nueva combinación… (Esc cancela)';
const CHECKS = [
  ['registro', 'Registro del equipo', 'ok', 'Registrado a nombre de Ana Pérez.'],
  ['servidor', 'Conexión con el servidor', 'warn', 'Hay un pánico activo en esta cuenta (n.º 12).'],
  ['atajo', 'Atajo de pánico', 'fail', 'El sistema no tiene registrado el atajo. Cámbialo arriba.'],
].map(([id, label, status, detail]) => ({ id, label, status, detail }));
const CHECKS_SAID =
  'Registro del equipo: Correcto. Registrado a nombre de Ana Pérez. ' +
  'Conexión con el servidor: Atención. Hay un pánico activo en esta cuenta (n.º 12). ' +
  'Atajo de pánico: Falla. El sistema no tiene registrado el atajo. Cámbialo arriba.';
const LOCATION_FAIL = { id: 'ubicacion', label: 'Ubicación', status: 'fail', detail: 'Sin ubicación.' };
const PROMPT_NOTICE = 'Ubicación sin permitir. Un pánico saldría sin tu ubicación.';
const DENIED_NOTICE = 'Ubicación bloqueada. Un pánico saldría sin tu ubicación.';

let browser;
let server;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(options = {}) {
  const page = await openPage(browser, server.url, {
    ...options,
    initScripts: [[recordAnnouncements], ...(options.initScripts ?? [])],
  });
  return page;
}

async function axeViolations(page, skip = []) {
  // Evaluated through the debugging protocol, so the page's policy does not refuse it.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(
    ([tags, off]) =>
      window.axe.run(document, {
        runOnly: { type: 'tag', values: tags },
        rules: Object.fromEntries(off.map((id) => [id, { enabled: false }])),
        resultTypes: ['violations'],
      }),
    [AXE_TAGS, skip],
  );
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Where the focus is, as "tag#id text" (the text cut at 40 characters).
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const id = el.id ? `#${el.id}` : '';
    const text = (el.innerText || el.value || '').trim().slice(0, 40);
    return `${el.tagName.toLowerCase()}${id} ${text}`.trim();
  });
// The accessible description from aria-describedby, as a reader composes it.
const description = (page) =>
  page.evaluate(() =>
    (document.activeElement.getAttribute('aria-describedby') ?? '')
      .split(/\s+/)
      .filter(Boolean)
      .map((id) => document.getElementById(id)?.innerText ?? `(missing #${id})`)
      .join(' '),
  );
const untilFocused = (page, want) =>
  page
    .waitForFunction(
      (w) => {
        const el = document.activeElement;
        const id = el.id ? `#${el.id}` : '';
        const text = (el.innerText || el.value || '').trim().slice(0, 40);
        return `${el.tagName.toLowerCase()}${id} ${text}`.trim() === w;
      },
      want,
      { timeout: 5000 },
    )
    .catch(async () => assert.fail(`focus did not reach ${want}; it is on ${await focused(page)}`));
const heldCount = (page, name) =>
  page.evaluate((n) => window.__fake.held.filter((m) => m.name === n).length, name);
const untilHeld = (page, name) =>
  page.waitForFunction((n) => window.__fake.held.some((m) => m.name === n), name, { timeout: 5000 });
// The host stays silent a while: nothing about the focus may change meanwhile.
const hostSlow = (page) => page.waitForTimeout(300);

// ----- axe -----------------------------------------------------------------------------------

const text = (page, want) => page.getByText(want, { exact: true }).first().waitFor();

// Each view in each state it can show; `reach` brings the page there.
const STATES = [
  // A moment's text before the state: a paragraph only, so no level-one heading (a best practice).
  ['start', { answers: { ready: 'hold' }, axeSkip: ['page-has-heading-one'] }, (page) => text(page, 'Iniciando…')],
  ['register', { state: appState({ registered: false }) }, (page) => page.locator('#codigo').waitFor()],
  [
    'register, notice',
    { state: appState({ registered: false, registerNotice: 'Tu red no tiene el servicio activo.' }) },
    (page) => page.locator('.notice').waitFor(),
  ],
  [
    'register, busy',
    { state: appState({ registered: false }), answers: { register: 'hold' } },
    async (page) => {
      await page.fill('#codigo', 'KTRM204-7');
      await page.press('#codigo', 'Enter');
      await text(page, 'Registrando…');
    },
  ],
  [
    'register, refused',
    { state: appState({ registered: false }) },
    async (page) => {
      await page.fill('#codigo', 'KTRM204-7');
      await page.press('#codigo', 'Enter');
      await page.locator('p.error').waitFor();
    },
  ],
  ['main', {}, (page) => page.locator('.shortcut').waitFor()],
  [
    'main, location not allowed, status line',
    { state: appState({ locationPermission: 'prompt', message: 'Tu aviso fue enviado con tu ubicación.' }) },
    (page) => page.locator('.status').waitFor(),
  ],
  [
    'main, location blocked, status line',
    { state: appState({ locationPermission: 'denied', message: 'No hay conexión con el servidor. Reintentando (1/3)…' }) },
    (page) => page.locator('.notice').waitFor(),
  ],
  ['settings', { state: appState({ view: 'settings' }) }, (page) => page.locator('button.capture').waitFor()],
  [
    'settings, capturing',
    { state: appState({ view: 'settings' }) },
    async (page) => {
      await page.locator('button.capture').click();
      await text(page, CAPTURING);
    },
  ],
  [
    'settings, shortcut error',
    { state: appState({ view: 'settings', shortcutError: 'No se pudo registrar el atajo Control+Alt+P: probablemente otra aplicación ya lo usa. Elige otra combinación.' }) },
    (page) => page.locator('p.error').waitFor(),
  ],
  [
    'settings, results',
    { state: appState({ view: 'settings' }), answers: { verify_device: { ok: true, value: CHECKS }, test_location: { ok: true, value: LOCATION_FAIL } } },
    async (page) => {
      await page.getByRole('button', { name: 'Verificar el equipo' }).click();
      await page.getByRole('button', { name: 'Probar ubicación' }).click();
      await page.locator('.check').nth(3).waitFor();
    },
  ],
  [
    'settings, tests running over earlier results',
    { state: appState({ view: 'settings' }), answers: { verify_device: { ok: true, value: CHECKS }, test_location: { ok: true, value: LOCATION_FAIL } } },
    async (page) => {
      await page.getByRole('button', { name: 'Verificar el equipo' }).click();
      await page.getByRole('button', { name: 'Probar ubicación' }).click();
      await page.locator('.check').nth(3).waitFor();
      await setAnswer(page, 'verify_device', 'hold');
      await setAnswer(page, 'test_location', 'hold');
      await page.getByRole('button', { name: 'Verificar el equipo' }).click();
      await page.getByRole('button', { name: 'Probar ubicación' }).click();
      await text(page, 'Verificando…');
      await text(page, 'Probando…');
    },
  ],
];

describe(`axe-core on ${TRANSPORT}`, () => {
  const table = [];
  after(() => {
    console.log(`\naxe-core ${AXE_TAGS.join(', ')} on the ${TRANSPORT} transport:`);
    console.log(['view and state', 'scheme', 'violations'].join(' | '));
    for (const row of table) console.log(row.join(' | '));
  });

  for (const scheme of ['light', 'dark']) {
    for (const [name, options, reach] of STATES) {
      it(`${name}, ${scheme}: no violation`, async () => {
        const page = await open({ ...options, colorScheme: scheme });
        await reach(page);
        const violations = await axeViolations(page, options.axeSkip);
        table.push([name, scheme, violations.length ? violations.join('; ') : '0']);
        assert.deepEqual(violations, []);
        await closeChecked(page);
      });
    }
  }

  it('is live: a field without a name and a faint text are caught', async () => {
    const page = await open({ state: appState({ registered: false }) });
    await page.locator('#codigo').waitFor();
    await page.evaluate(() => {
      const field = document.createElement('input');
      const faint = document.createElement('p');
      faint.textContent = 'Texto tenue';
      faint.style.color = '#d0d0d0';
      document.querySelector('form').append(field, faint);
    });
    const caught = (await axeViolations(page)).map((v) => v.split(':')[0]);
    assert.ok(caught.includes('label') && caught.includes('color-contrast'), caught.join(', '));
    await page.context().close();
  });
});

// ----- keyboard walks ----------------------------------------------------------------------------

describe('keyboard walks', () => {
  it('register: a refused code, then an accepted one, with the host slow to answer', async () => {
    const page = await open({ state: appState({ registered: false, nombre: null }), answers: { register: 'hold' } });
    await untilFocused(page, 'input#codigo');
    await page.keyboard.type('KTRM204-8');
    await page.keyboard.press('Enter');
    await text(page, 'Registrando…');
    await hostSlow(page);
    // The field refuses input but keeps the focus.
    assert.equal(await focused(page), 'input#codigo KTRM204-8');
    assert.deepEqual(
      await page.$eval('#codigo', (f) => [f.readOnly, f.getAttribute('aria-disabled')]),
      [true, 'true'],
    );
    await page.keyboard.type('X');
    assert.equal(await page.inputValue('#codigo'), 'KTRM204-8');

    await release(page, 'register', true, 'Código de registro inválido.');
    await waitSaid(page, 'assertive', 'Código de registro inválido.');
    assert.equal(await focused(page), 'input#codigo KTRM204-8');
    assert.equal(await page.getAttribute('#codigo', 'aria-invalid'), 'true');
    assert.equal(
      await description(page),
      'Código de registro inválido. Te lo entrega el administrador al crear tu red. Formato: cédula del abonado, guion y número de red.',
    );

    // Corrected, and sent with the button this time.
    await page.keyboard.press('Control+A');
    await page.keyboard.type('KTRM204-7');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'button Registrar equipo');
    await page.keyboard.press('Enter');
    await untilHeld(page, 'register');
    await hostSlow(page);
    assert.equal(await focused(page), 'button Registrando…');
    assert.equal(await page.getAttribute('button[type="submit"]', 'aria-disabled'), 'true');

    await pushState(page, { registered: true, nombre: 'Luis', registerNotice: null });
    await release(page, 'register', true, null);
    await untilFocused(page, 'h1 RED Orvalia');
    assert.equal(await description(page), 'Equipo registrado: Luis');
    assert.deepEqual(await spoken(page, 'assertive'), ['Código de registro inválido.'], 'the refusal said once');
    await closeChecked(page);
  });

  it('settings: open, change the shortcut, test the location, run the self-test, go back, cancel a panic', async () => {
    const page = await open({
      state: appState({ locationPermission: 'prompt' }),
      answers: {
        open_settings: 'hold',
        close_settings: 'hold',
        set_shortcut: 'hold',
        test_location: 'hold',
        verify_device: 'hold',
        cancel_panic: { ok: true, value: null, patch: { message: 'No hay ningún pánico activo para cancelar.' } },
      },
    });
    const tab = async (want) => {
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), want);
    };

    // The main view: its heading first, then the controls in reading order.
    await untilFocused(page, 'h1 RED Orvalia');
    assert.equal(await description(page), 'Equipo registrado: Ana Pérez');
    await tab('button Permitir ubicación');
    assert.equal(
      await description(page),
      'En el aviso que aparece elige «Permitir» (no «Solo esta vez»), para que no vuelva a preguntar.',
    );
    await tab('button Cancelar pánico activo');
    await tab('button Ajustes');

    // Ajustes with the host slow: the focus stays on the button until the view changes.
    await page.keyboard.press('Enter');
    await untilHeld(page, 'open_settings');
    await hostSlow(page);
    assert.equal(await focused(page), 'button Ajustes');
    await release(page, 'open_settings', true, null);
    await pushState(page, { view: 'settings' });
    await untilFocused(page, 'h1 RED Orvalia');
    assert.equal(await description(page), 'Ajustes');

    // The shortcut: Enter starts the capture, a combination ends it, the focus stays.
    await tab('button Control + Alt + P');
    assert.match(await description(page), /^Debe incluir al menos Ctrl, Alt, Shift o Win y una tecla/);
    await page.keyboard.press('Enter');
    await waitSaid(page, 'polite', CAPTURING);
    await page.keyboard.press('KeyP');
    await waitSaid(page, 'assertive', 'Incluye al menos Ctrl, Alt, Shift o Win junto con la tecla.');
    assert.match(await description(page), /^Incluye al menos Ctrl, Alt, Shift o Win junto con la tecla\. Debe incluir/);
    await page.keyboard.press('Control+Shift+KeyO');
    await untilHeld(page, 'set_shortcut');
    await hostSlow(page);
    assert.equal(await focused(page), 'button Control + Alt + P');
    await pushState(page, { shortcut: 'Control+Shift+O' });
    await release(page, 'set_shortcut', true, null);
    await waitSaid(page, 'polite', 'Control + Shift + O');
    assert.equal(await focused(page), 'button Control + Shift + O');
    assert.equal(await description(page), (await page.locator('#atajo-ayuda').innerText()), 'the error is gone');

    // The location test: busy, said so, the focus kept, the result said.
    await tab('button Probar ubicación');
    await page.keyboard.press('Enter');
    await waitSaid(page, 'polite', 'Probando…');
    await hostSlow(page);
    assert.equal(await focused(page), 'button Probando…');
    assert.equal(await page.getAttribute('.card:nth-of-type(2) button', 'aria-disabled'), 'true');
    await page.keyboard.press('Enter'); // a busy button starts nothing
    assert.equal(await heldCount(page, 'test_location'), 1);
    await release(page, 'test_location', true, LOCATION_FAIL);
    await waitSaid(page, 'polite', 'Ubicación: Falla. Sin ubicación.');
    assert.equal(await focused(page), 'button Probar ubicación');

    // The self-test, likewise.
    await tab('button Verificar el equipo');
    await page.keyboard.press('Enter');
    await waitSaid(page, 'polite', 'Verificando…');
    await hostSlow(page);
    assert.equal(await focused(page), 'button Verificando…');
    await release(page, 'verify_device', true, CHECKS);
    await waitSaid(page, 'polite', CHECKS_SAID);
    assert.equal(await focused(page), 'button Verificar el equipo');

    // Back, with the host slow: the notice is not said again.
    await tab('button Olvidar registro de este equipo');
    await tab('button Volver');
    await page.keyboard.press('Enter');
    await untilHeld(page, 'close_settings');
    await hostSlow(page);
    assert.equal(await focused(page), 'button Volver');
    await release(page, 'close_settings', true, null);
    await pushState(page, { view: 'main' });
    await untilFocused(page, 'h1 RED Orvalia');
    assert.equal(await description(page), 'Equipo registrado: Ana Pérez');

    // Cancel: the focus stays on the button, the answer is said.
    await tab('button Permitir ubicación');
    await tab('button Cancelar pánico activo');
    await page.keyboard.press('Enter');
    await waitSaid(page, 'polite', 'No hay ningún pánico activo para cancelar.');
    assert.equal(await focused(page), 'button Cancelar pánico activo');
    assert.deepEqual(await spoken(page, 'assertive'), [
      PROMPT_NOTICE,
      'Incluye al menos Ctrl, Alt, Shift o Win junto con la tecla.',
    ]);
    await closeChecked(page);
  });

  it('"Olvidar registro de este equipo" leads to the code field', async () => {
    const page = await open({ state: appState({ view: 'settings' }) });
    await untilFocused(page, 'h1 RED Orvalia');
    await page.getByRole('button', { name: 'Olvidar registro de este equipo' }).focus();
    await page.keyboard.press('Enter');
    await untilFocused(page, 'input#codigo');
    await closeChecked(page);
  });
});

// ----- announcements over time -------------------------------------------------------------------

describe('announcements', () => {
  const pause = (page) => page.waitForTimeout(150);

  it('each retry and the panic outcome are said once, in order; other state changes say nothing', async () => {
    const page = await open({ state: appState({ message: 'Tu pánico activo fue cancelado.' }) });
    await untilFocused(page, 'h1 RED Orvalia');
    const said = [
      'No hay conexión con el servidor. Reintentando (1/3)…',
      'No hay conexión con el servidor. Reintentando (2/3)…',
      'Tu aviso fue enviado con tu ubicación.',
    ];
    for (const message of said) {
      await pushState(page, { message });
      await waitSaid(page, 'polite', message);
    }
    // The host pushes the whole state on every change: the same message again is no news.
    await pushState(page, { locationPermission: 'unknown' });
    await pushState(page, { nombre: 'Ana' });
    await pushState(page, { view: 'settings' });
    await pushState(page, { view: 'main' });
    await pause(page);
    assert.deepEqual(await spoken(page, 'polite'), said);
    // An outcome while the settings are open is said too.
    await pushState(page, { view: 'settings' });
    await pushState(page, { message: 'Tu pánico activo fue cancelado.' });
    await waitSaid(page, 'polite', 'Tu pánico activo fue cancelado.');
    assert.deepEqual(await spoken(page, 'assertive'), []);
    await closeChecked(page);
  });

  it('a location notice is said when it appears, not again after "Volver"', async () => {
    const page = await open({ state: appState({ locationPermission: 'prompt' }) });
    await waitSaid(page, 'assertive', PROMPT_NOTICE);
    for (let i = 0; i < 2; i++) {
      await page.getByRole('button', { name: 'Ajustes' }).click();
      await page.getByRole('button', { name: 'Volver' }).click();
      await page.locator('.notice').waitFor();
    }
    await pause(page);
    assert.deepEqual(await spoken(page, 'assertive'), [PROMPT_NOTICE]);
    // Allowed, then blocked: a new notice, said once more.
    await pushState(page, { locationPermission: 'granted' });
    await page.locator('.notice').waitFor({ state: 'detached' });
    await pushState(page, { locationPermission: 'denied' });
    await waitSaid(page, 'assertive', DENIED_NOTICE);
    await page.getByRole('button', { name: 'Ajustes' }).click();
    await page.getByRole('button', { name: 'Volver' }).click();
    await pause(page);
    assert.deepEqual(await spoken(page, 'assertive'), [PROMPT_NOTICE, DENIED_NOTICE]);
    await closeChecked(page);
  });

  it('a running test is busy and said so; each result is said, the same one again too', async () => {
    const page = await open({ state: appState({ view: 'settings' }), answers: { verify_device: 'hold' } });
    const button = page.locator('.card:nth-of-type(3) button');
    for (let run = 1; run <= 2; run++) {
      await button.click();
      await waitSaid(page, 'polite', 'Verificando…');
      assert.equal(await button.getAttribute('aria-disabled'), 'true');
      if (run === 2) assert.equal(await page.getAttribute('.card:nth-of-type(3) ul.checks', 'aria-busy'), 'true');
      await release(page, 'verify_device', true, CHECKS);
      await waitSaid(page, 'polite', CHECKS_SAID);
      assert.equal(await button.getAttribute('aria-disabled'), null);
      assert.equal(await page.getAttribute('.card:nth-of-type(3) ul.checks', 'aria-busy'), null);
    }
    assert.deepEqual(await spoken(page, 'polite'), ['Verificando…', CHECKS_SAID, 'Verificando…', CHECKS_SAID]);
    // Emptied before each text, so a reader hears the same text again.
    const log = await page.evaluate(() => window.__announced.filter((a) => a.region === 'polite').map((a) => a.text));
    assert.deepEqual(log, ['Verificando…', '', CHECKS_SAID, '', 'Verificando…', '', CHECKS_SAID]);
    await closeChecked(page);
  });

  it('a register notice is said once per notice', async () => {
    const NOTICE = 'Tu red no tiene el servicio activo.';
    const page = await open({ state: appState({ registered: false, registerNotice: NOTICE }) });
    await waitSaid(page, 'assertive', `Servicio no contratado. ${NOTICE}`);
    await pushState(page, { message: 'Registra este equipo antes de usar el botón de pánico.' });
    await waitSaid(page, 'polite', 'Registra este equipo antes de usar el botón de pánico.');
    await pushState(page, { locationPermission: 'denied' });
    await pause(page);
    assert.deepEqual(await spoken(page, 'assertive'), [`Servicio no contratado. ${NOTICE}`]);
    await closeChecked(page);
  });
});

// ----- contrast ------------------------------------------------------------------------------

// WCAG relative luminance and contrast ratio of two opaque sRGB colours "rgb(r, g, b)".
function luminance(rgb) {
  const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// [what, selector, colour property of the element, whose background it stands on, minimum]
// ("self": the element's own background; "parent": what is behind the element).
const PAIRS = [
  ['text on the page', 'header p.muted', 'color', 'parent', 4.5],
  ['heading on the page', 'h1', 'color', 'parent', 4.5],
  ['text on a card', '.card > p:first-child', 'color', 'parent', 4.5],
  ['secondary text on a card', '.card p.muted.small', 'color', 'parent', 4.5],
  ['text on a notice', '.notice p', 'color', 'parent', 4.5],
  ['secondary text on a notice', '.notice p.muted.small', 'color', 'parent', 4.5],
  ['status line text', '.status', 'color', 'self', 4.5],
  ['link button text', 'button.link', 'color', 'parent', 4.5],
  ['main button text', '.notice button', 'color', 'self', 4.5],
  ['secondary button text', 'button.secondary', 'color', 'parent', 4.5],
  ['error text', 'p.error', 'color', 'parent', 4.5],
  ['code field text', '#codigo', 'color', 'self', 4.5],
  ['code field placeholder', '#codigo', '::placeholder color', 'self', 4.5],
  ['code field edge', '#codigo', 'borderTopColor', 'parent', 3],
  ['main button edge', 'button[type="submit"]', 'borderTopColor', 'parent', 3],
  ['main button edge on a notice', '.notice button', 'borderTopColor', 'parent', 3],
  ['secondary button edge', 'button.secondary', 'borderTopColor', 'parent', 3],
  ['capture button edge', 'button.capture', 'borderTopColor', 'parent', 3],
  ['capture button text', 'button.capture', 'color', 'self', 4.5],
  ['focus ring on a card', 'button.secondary', 'focus outlineColor', 'parent', 3],
  ['focus ring on the page', 'button.link', 'focus outlineColor', 'parent', 3],
  ['ok circle on a card', '.check.ok .icon', 'backgroundColor', 'parent', 3],
  ['warning circle on a card', '.check.warn .icon', 'backgroundColor', 'parent', 3],
  ['failure circle on a card', '.check.fail .icon', 'borderTopColor', 'parent', 3],
  ['ok glyph on its circle', '.check.ok .icon', 'color', 'self', 3],
  ['warning glyph on its circle', '.check.warn .icon', 'color', 'self', 3],
  ['failure glyph on its circle', '.check.fail .icon', 'color', 'self', 3],
];

// Pages that between them show every element of PAIRS.
const CONTRAST_PAGES = [
  {
    state: appState({ registered: false, registerNotice: 'Tu red no tiene el servicio activo.' }),
    reach: async (page) => {
      await page.fill('#codigo', 'X');
      await page.press('#codigo', 'Enter');
      await page.locator('p.error').waitFor();
      await page.fill('#codigo', '');
    },
  },
  { state: appState({ locationPermission: 'prompt', message: 'Tu aviso fue enviado con tu ubicación.' }), reach: (page) => page.locator('.status').waitFor() },
  {
    state: appState({ view: 'settings' }),
    answers: { verify_device: { ok: true, value: CHECKS } },
    reach: async (page) => {
      await page.getByRole('button', { name: 'Verificar el equipo' }).click();
      await page.locator('.check').nth(2).waitFor();
    },
  },
];

async function measure(page, [, selector, property, against]) {
  return page.evaluate(
    async ([sel, prop, on]) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const opaque = (c) => c && !/^rgba\(.*, 0\)$/.test(c) && c !== 'transparent';
      const backdrop = (node) => {
        for (let n = node; n; n = n.parentElement) {
          const bg = getComputedStyle(n).backgroundColor;
          if (opaque(bg)) return bg;
        }
        return getComputedStyle(document.documentElement).backgroundColor;
      };
      let fg;
      if (prop.startsWith('focus ')) {
        el.focus({ focusVisible: true });
        // No ring drawn, nothing to measure: the pair then counts as not measured.
        if (getComputedStyle(el).outlineStyle === 'none') return null;
        fg = getComputedStyle(el).outlineColor;
      } else if (prop.startsWith('::placeholder ')) {
        fg = getComputedStyle(el, '::placeholder').color;
      } else {
        fg = getComputedStyle(el)[prop];
      }
      const bg = on === 'self' ? backdrop(el) : backdrop(el.parentElement);
      return { fg, bg };
    },
    [selector, property, against],
  );
}

describe('contrast', () => {
  for (const scheme of ['light', 'dark']) {
    it(`${scheme}: text at least 4.5:1, control edges, focus rings and glyphs at least 3:1`, async () => {
      const rows = new Map();
      for (const { state, answers, reach } of CONTRAST_PAGES) {
        const page = await open({ state, answers, colorScheme: scheme });
        await reach(page);
        // Focus rings are drawn for keyboard focus only.
        await page.keyboard.press('Tab');
        for (const pair of PAIRS) {
          if (rows.has(pair[0])) continue;
          const found = await measure(page, pair);
          if (found) rows.set(pair[0], { ...found, min: pair[4] });
        }
        await closeChecked(page);
      }
      console.log(`\ncontrast, ${scheme} scheme (what | colour | on | ratio | at least):`);
      const low = [];
      for (const [what, { fg, bg, min }] of rows) {
        const ratio = contrast(fg, bg);
        console.log(`${what} | ${fg} | ${bg} | ${ratio.toFixed(2)}:1 | ${min}:1`);
        if (ratio < min) low.push(`${what} ${ratio.toFixed(2)}:1`);
      }
      assert.deepEqual([...rows.keys()].sort(), PAIRS.map((p) => p[0]).sort(), 'every pair measured');
      assert.deepEqual(low, []);
    });
  }
});

// ----- forced colours, reduced motion, enlarged text ---------------------------------------------

describe('forced colours (Windows high contrast)', () => {
  // Between them: the field, main, secondary, capture and link buttons, a busy one, the
  // notice, the status line and the glyphs.
  const PAGES = [
    [
      'register',
      { state: appState({ registered: false, registerNotice: 'Tu red no tiene el servicio activo.' }) },
      async (page) => {
        await page.fill('#codigo', 'X');
        await page.press('#codigo', 'Enter');
        await page.locator('p.error').waitFor();
      },
    ],
    [
      'main',
      { state: appState({ locationPermission: 'prompt', message: 'Tu aviso fue enviado con tu ubicación.' }) },
      (page) => page.locator('.status').waitFor(),
    ],
    [
      'settings',
      { state: appState({ view: 'settings', shortcutError: 'Atajo en uso.' }), answers: { verify_device: { ok: true, value: CHECKS } } },
      async (page) => {
        await page.getByRole('button', { name: 'Verificar el equipo' }).click();
        await page.locator('.check').nth(2).waitFor();
        await setAnswer(page, 'test_location', 'hold');
        await page.getByRole('button', { name: 'Probar ubicación' }).click();
        await text(page, 'Probando…');
      },
    ],
  ];

  for (const scheme of ['light', 'dark']) {
    for (const [name, options, reach] of PAGES) {
      it(`${name}, ${scheme}: every control and mark has an edge, a busy control looks so, the focus ring shows`, async () => {
        const page = await open({ ...options, colorScheme: scheme, context: { forcedColors: 'active' } });
        await reach(page);
        assert.equal(await page.evaluate(() => matchMedia('(forced-colors: active)').matches), true);

        const look = await page.$$eval('button, input, .check .icon, .status, .notice', (els) =>
          els.map((el) => {
            const s = getComputedStyle(el);
            const side = el.matches('.status, .notice') ? 'Left' : 'Top';
            return {
              what: `${el.tagName} ${el.className} ${(el.innerText ?? '').slice(0, 20)}`,
              busy: el.getAttribute('aria-disabled') === 'true',
              border: [s[`border${side}Style`], s[`border${side}Width`], s[`border${side}Color`]],
              color: s.color,
              background: s.backgroundColor,
            };
          }),
        );
        for (const l of look) {
          assert.notEqual(l.border[0], 'none', `${l.what}: no edge`);
          assert.ok(parseFloat(l.border[1]) >= 1, `${l.what}: edge ${l.border[1]}`);
          assert.notEqual(l.border[2], l.background, `${l.what}: edge in its own background colour`);
        }
        if (name === 'settings') {
          const busy = look.find((l) => l.busy);
          const idle = look.find((l) => !l.busy && l.what.startsWith('BUTTON secondary'));
          assert.notEqual(busy.color, idle.color, 'a busy button looks like an idle one');
          assert.notEqual(busy.border[2], idle.border[2], 'a busy button has the edge of an idle one');
        }

        await page.evaluate(() => document.activeElement?.blur());
        await page.keyboard.press('Tab');
        const ring = await page.evaluate(() => {
          const s = getComputedStyle(document.activeElement);
          return [document.activeElement.tagName, s.outlineStyle, parseFloat(s.outlineWidth), s.outlineColor, getComputedStyle(document.body).backgroundColor];
        });
        assert.notEqual(ring[0], 'BODY');
        assert.equal(ring[1], 'solid');
        assert.ok(ring[2] >= 2, `ring ${ring[2]}px`);
        assert.notEqual(ring[3], ring[4], 'ring in the background colour');
        await closeChecked(page);
      });
    }
  }
});

describe('reduced motion', () => {
  it('nothing moves through the views and the tests', async () => {
    const page = await open({
      state: appState({ locationPermission: 'prompt' }),
      context: { reducedMotion: 'reduce' },
      answers: { verify_device: { ok: true, value: CHECKS } },
      initScripts: [
        [
          () => {
            window.__moves = [];
            for (const type of ['transitionstart', 'animationstart']) {
              document.addEventListener(type, (e) => window.__moves.push(`${type} ${e.target.className}`), true);
            }
          },
        ],
      ],
    });
    await page.getByRole('button', { name: 'Ajustes' }).click();
    await page.getByRole('button', { name: 'Verificar el equipo' }).click();
    await page.locator('.check').nth(2).waitFor();
    await page.keyboard.press('Tab');
    await page.getByRole('button', { name: 'Volver' }).click();
    await page.locator('.notice').waitFor();
    const moves = await page.evaluate(() => [...window.__moves, ...document.getAnimations().map((a) => `running ${a.animationName ?? a.transitionProperty}`)]);
    assert.deepEqual(moves, []);
    await closeChecked(page);
  });
});

describe('text at 200 %', () => {
  for (const [name, state, answers] of [
    ['register', appState({ registered: false, registerNotice: 'Tu red no tiene el servicio activo.' })],
    ['main', appState({ locationPermission: 'denied', message: 'No hay conexión con el servidor. Reintentando (1/3)…' })],
    ['settings', appState({ view: 'settings', shortcutError: 'No se pudo registrar el atajo Control+Alt+P: probablemente otra aplicación ya lo usa. Elige otra combinación.' }), { verify_device: { ok: true, value: CHECKS } }],
  ]) {
    it(`${name}: nothing wider than the window, every control reached by Tab and shown whole`, async () => {
      const page = await open({ state, answers });
      await page.locator('header h1').waitFor();
      await page.evaluate(() => (document.documentElement.style.fontSize = '200%'));
      if (name === 'settings') {
        await page.getByRole('button', { name: 'Verificar el equipo' }).click();
        await page.locator('.check').nth(2).waitFor();
      }
      if (name === 'register') await page.fill('#codigo', 'KTRM204-7');
      assert.equal(await page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize)), 32);
      const widest = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        element: Math.max(...[...document.querySelectorAll('main *')].map((e) => e.getBoundingClientRect().right)),
      }));
      assert.ok(widest.page <= 460 && widest.element <= 460, JSON.stringify(widest));

      // Scrolling the window shows the last control: the page, not only the focus, can reach it.
      const last = await page.evaluate(() => {
        window.scrollTo(0, document.documentElement.scrollHeight);
        const r = [...document.querySelectorAll('button, input')].at(-1).getBoundingClientRect();
        const shown = r.top >= 0 && r.bottom <= innerHeight;
        window.scrollTo(0, 0);
        return { shown, scrolls: document.documentElement.scrollHeight > innerHeight };
      });
      assert.deepEqual(last, { shown: true, scrolls: true });

      const controls = await page.$$eval('button:not(:disabled), input', (els) => els.length);
      const reached = new Set();
      await page.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < controls + 1; i++) {
        await page.keyboard.press('Tab');
        const shown = await page.evaluate(() => {
          const el = document.activeElement;
          if (el === document.body) return null;
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return {
            what: `${el.tagName} ${el.innerText || el.id}`.slice(0, 50),
            inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
            onTop: el === hit || el.contains(hit),
          };
        });
        if (!shown) continue;
        assert.ok(shown.inside && shown.onTop, JSON.stringify(shown));
        reached.add(shown.what);
      }
      assert.equal(reached.size, controls);
      await closeChecked(page);
    });
  }
});
