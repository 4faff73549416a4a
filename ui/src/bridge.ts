// The page's only way to the host: one JSON message channel of the web view.
// Page -> host: the JSON text {id, name, args}, posted as a string on either web view.
// Host -> page: the messages {kind: "reply", id, ok, value} and {kind: "state", payload}. WebView2
// posts them as web messages (chrome.webview's "message" events); WebKit runs each as the script
// window.__orvaliaBridge.receive(message). Both reach receive().

import type { StatePayload } from './types';

type StateListener = (payload: StatePayload) => void;

interface Pending {
  resolve: (value: any) => void;
  reject: (reason: Error) => void;
}

interface HostChannel {
  postMessage(message: string): void;
}

interface WebViewChannel extends HostChannel {
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

interface HostReceiver {
  receive(message: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { orvalia?: HostChannel } };
    chrome?: { webview?: WebViewChannel };
    __orvaliaBridge?: HostReceiver;
  }
}

const pending = new Map<number, Pending>();
const listeners = new Set<StateListener>();
let nextId = 1;
let latest: StatePayload | null = null;

function reply(id: number, ok: boolean, value: unknown): void {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(value ?? null);
  else call.reject(new Error(typeof value === 'string' ? value : JSON.stringify(value)));
}

function state(payload: StatePayload): void {
  latest = payload;
  for (const listener of [...listeners]) listener(payload);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A host message of another shape is a host fault: it must not break the page.
function receive(message: unknown): void {
  if (!isObject(message)) {
    console.warn('[bridge] ignored a host message that is not an object');
  } else if (
    message.kind === 'reply' &&
    Number.isInteger(message.id) &&
    typeof message.ok === 'boolean'
  ) {
    reply(message.id as number, message.ok, message.value);
  } else if (message.kind === 'state' && isObject(message.payload)) {
    state(message.payload as unknown as StatePayload);
  } else {
    console.warn('[bridge] ignored a host message of unknown shape');
  }
}

// WebView2 puts chrome.webview in place before any page script runs, so one look at load decides.
const webview = window.chrome?.webview;

if (webview) webview.addEventListener('message', (event) => receive(event.data));
else window.__orvaliaBridge = { receive };

function channel(): HostChannel | undefined {
  return webview ?? window.webkit?.messageHandlers?.orvalia;
}

// Resolves with the host's JSON result; rejects with the host's (English) text.
export function invoke(name: string, args: Record<string, unknown> = {}): Promise<any> {
  const host = channel();
  if (!host) return Promise.reject(new Error(`no host channel for ${name}`));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      host.postMessage(JSON.stringify({ id, name, args }));
    } catch (err) {
      pending.delete(id);
      reject(err instanceof Error ? err : new Error(String(err)));
    }
  });
}

// For operations the views start without waiting: a rejection is a bridge
// fault, never something to show, so it only goes to the console.
export function start(name: string, args: Record<string, unknown> = {}): void {
  invoke(name, args).catch((err) => console.warn(`[bridge] ${name}:`, err?.message ?? err));
}

// Calls the listener with every state push (at once with the last one, if any);
// returns the unsubscribe function.
export function onState(listener: StateListener): () => void {
  listeners.add(listener);
  if (latest) listener(latest);
  return () => listeners.delete(listener);
}
