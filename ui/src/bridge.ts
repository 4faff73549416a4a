// The page's only way to the host: one JSON message channel of the web view.
// Page -> host: postMessage(JSON {id, name, args}); the host answers by calling
// window.__orvaliaBridge.reply(id, ok, value) and pushes the state with
// window.__orvaliaBridge.state(payload).

import type { StatePayload } from './types';

type StateListener = (payload: StatePayload) => void;

interface Pending {
  resolve: (value: any) => void;
  reject: (reason: Error) => void;
}

interface HostChannel {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { orvalia?: HostChannel } };
    __orvaliaBridge?: {
      reply(id: number, ok: boolean, value: unknown): void;
      state(payload: StatePayload): void;
    };
  }
}

const pending = new Map<number, Pending>();
const listeners = new Set<StateListener>();
let nextId = 1;
let latest: StatePayload | null = null;

function channel(): HostChannel | undefined {
  return window.webkit?.messageHandlers?.orvalia;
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

window.__orvaliaBridge = {
  reply(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value ?? null);
    else call.reject(new Error(typeof value === 'string' ? value : JSON.stringify(value)));
  },
  state(payload) {
    latest = payload;
    for (const listener of [...listeners]) listener(payload);
  },
};
