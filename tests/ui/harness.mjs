// Serves the built page and drives it in headless Chromium with a fake host
// standing in for the web view's message channel: WebKit's script message
// handler, or WebView2's chrome.webview (ORVALIA_UI_TRANSPORT=webview2).

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, '../../ui');
export const DIST_DIR = join(UI_DIR, 'dist');

const require = createRequire(join(UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

// The production policy of the embedded page, with style-src tightened so an
// inline style would be caught too.
export const TRANSPORTS = ['webkit', 'webview2'];
export const TRANSPORT = process.env.ORVALIA_UI_TRANSPORT ?? 'webkit';
if (!TRANSPORTS.includes(TRANSPORT)) {
  throw new Error(`ORVALIA_UI_TRANSPORT must be one of ${TRANSPORTS.join(', ')}, not ${TRANSPORT}`);
}

export const TEST_CSP =
  "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

export function startServer() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    let file = join(DIST_DIR, path);
    if (!file.startsWith(DIST_DIR) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(DIST_DIR, 'index.html');
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': TEST_CSP,
    });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      ok({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

function chromiumPath() {
  const candidates = [process.env.CHROMIUM, '/usr/lib/chromium/chromium'];
  for (const c of candidates) if (c && existsSync(c)) return c;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
      .toString()
      .trim();
  } catch {
    throw new Error('chromium not found: install it or set CHROMIUM');
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
  });
}

export const WINDOWS_LABELS = {
  modifiers: 'Ctrl, Alt, Shift o Win',
  defaultShortcut: 'Control + Alt + P',
  locationHelp:
    'Revisa en Windows: Privacidad y seguridad → Ubicación, "Servicios de ubicación" y "Permitir que las aplicaciones de escritorio accedan a tu ubicación".',
  allowedKeys: 'una letra, un número (también del teclado numérico) o F1–F24',
};

export function appState(patch = {}) {
  return {
    registered: true,
    nombre: 'Ana Pérez',
    shortcut: 'Control+Alt+P',
    shortcutError: null,
    message: null,
    view: 'main',
    locationPermission: 'granted',
    registerNotice: null,
    ...patch,
  };
}

// Runs inside the page before its script. Records every message and answers
// like the host would: `answers[name]` overrides the default ({ok, value,
// patch} or "hold" to keep the call open until release(name, ok, value)).
// `faults` collects what a real host would refuse or lose.
function installFakeHost({ payload, transport }) {
  const fake = {
    payload,
    sent: [],
    answers: {},
    held: [],
    violations: [],
    faults: [],
  };
  const later = (fn) => setTimeout(fn, 0);

  // How a host message (JSON) reaches the page: WebView2 posts it as a web
  // message; WebKit runs the one script that hands it to the page's bridge.
  const webview = new EventTarget();
  const postJson = (message) => {
    const data = JSON.parse(JSON.stringify(message));
    later(() =>
      transport === 'webview2'
        ? webview.dispatchEvent(new MessageEvent('message', { data }))
        : window.__orvaliaBridge && window.__orvaliaBridge.receive(data),
    );
  };
  const toPage = {
    reply: (id, ok, value) => postJson({ kind: 'reply', id, ok, value }),
    state: (snapshot) => postJson({ kind: 'state', payload: snapshot }),
  };
  fake.postJson = postJson;

  const push = () => {
    const snapshot = JSON.parse(JSON.stringify(fake.payload));
    // As the host does: the display form comes with every state.
    snapshot.shortcutDisplay = snapshot.state.shortcut.split('+').join(' + ');
    toPage.state(snapshot);
  };
  const reply = (id, ok, value) => toPage.reply(id, ok, value);
  const patchState = (patch) => {
    fake.payload.state = { ...fake.payload.state, ...patch };
    push();
  };
  fake.push = patchState;

  // The few key presses the tests make, answered as the shortcut model does.
  const captureKey = ({ key, code, ctrlKey, altKey, shiftKey, metaKey }) => {
    if (['Control', 'Alt', 'Shift', 'Meta', 'AltGraph'].includes(key)) {
      return { accelerator: null, hint: null };
    }
    const letter = /^Key([A-Z])$/.exec(code)?.[1];
    const mods = [ctrlKey && 'Control', altKey && 'Alt', shiftKey && 'Shift', metaKey && 'Super'];
    const held = mods.filter(Boolean);
    if (letter && held.length) return { accelerator: [...held, letter].join('+'), hint: null };
    if (letter) {
      return {
        accelerator: null,
        hint: `Incluye al menos ${fake.payload.labels.modifiers} junto con la tecla.`,
      };
    }
    return {
      accelerator: null,
      hint: 'Esa tecla no se puede usar en el atajo. Usa una letra, un número (también del teclado numérico) o F1–F24.',
    };
  };

  const byDefault = (name, args) => {
    switch (name) {
      case 'ready':
        push();
        return null;
      case 'capture_key':
        return captureKey(args);
      case 'set_shortcut':
        patchState({ shortcut: args.accelerator, shortcutError: null });
        return null;
      case 'open_settings':
        patchState({ view: 'settings' });
        return null;
      case 'close_settings':
        patchState({ view: 'main' });
        return null;
      case 'forget':
        patchState({ registered: false, nombre: null, registerNotice: null, view: 'main' });
        return null;
      case 'register':
        return 'Código de registro inválido.';
      default:
        return null;
    }
  };

  fake.release = (name, ok, value) => {
    const index = fake.held.findIndex((m) => m.name === name);
    const [msg] = fake.held.splice(index, 1);
    reply(msg.id, ok, value);
  };

  const receive = (json) => {
    // Both hosts read the message as text; WebView2's would lose anything else.
    if (typeof json !== 'string') {
      fake.faults.push(`message posted as ${typeof json}, not as text`);
      return;
    }
    const msg = JSON.parse(json);
    fake.sent.push(msg);
    const answer = fake.answers[msg.name];
    if (answer === 'hold') {
      fake.held.push(msg);
    } else if (answer) {
      if (answer.patch) patchState(answer.patch);
      reply(msg.id, answer.ok, answer.value);
    } else {
      reply(msg.id, true, byDefault(msg.name, msg.args));
    }
  };

  if (transport === 'webview2') {
    window.chrome = window.chrome ?? {};
    window.chrome.webview = {
      postMessage: receive,
      addEventListener: (type, listener) => webview.addEventListener(type, listener),
      removeEventListener: (type, listener) => webview.removeEventListener(type, listener),
    };
  } else {
    window.webkit = { messageHandlers: { orvalia: { postMessage: receive } } };
  }
  document.addEventListener('securitypolicyviolation', (e) =>
    fake.violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  window.__fake = fake;
}

// Opens the page in a fresh 460 x 640 context with the fake host on the
// transport under test; it pushes `state` when the page says ready (unless
// answers.ready is "hold"). `context` adds browser context options (forced
// colours, reduced motion); `initScripts` ([fn, arg] pairs) run before the page.
export async function openPage(browser, baseUrl, { state = appState(), labels = WINDOWS_LABELS, colorScheme = 'light', answers = {}, context: contextOptions = {}, initScripts = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 460, height: 640 }, colorScheme, ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.addInitScript(installFakeHost, { payload: { state, labels }, transport: TRANSPORT });
  if (Object.keys(answers).length) {
    await page.addInitScript((a) => Object.assign(window.__fake.answers, a), answers);
  }
  for (const [script, arg] of initScripts) await page.addInitScript(script, arg);
  await page.goto(baseUrl);
  page.errors = errors;
  return page;
}

// Ends a page's test: no content policy violation, no message the host would refuse, no page error.
export async function closeChecked(page) {
  const { violations, faults } = await page.evaluate(() => window.__fake);
  assert.deepEqual(violations, [], 'content security policy violations');
  assert.deepEqual(faults, [], 'messages the host would refuse');
  assert.deepEqual(page.errors, [], 'uncaught page errors');
  await page.context().close();
}

export const sent = (page, name) =>
  page.evaluate((n) => window.__fake.sent.filter((m) => !n || m.name === n), name);
export const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => (window.__fake.answers[n] = a), [name, answer]);
export const release = (page, name, ok, value) =>
  page.evaluate(([n, o, v]) => window.__fake.release(n, o, v), [name, ok, value]);
export const pushState = (page, patch) => page.evaluate((p) => window.__fake.push(p), patch);
// A raw host message, on the transport under test.
export const postToPage = (page, data) => page.evaluate((d) => window.__fake.postJson(d), data);
export const cssOf = (page, selector, prop) =>
  page.$eval(selector, (el, p) => getComputedStyle(el)[p], prop);
