import { useEffect, useState } from 'preact/hooks';
import { onState } from '../bridge';
import type { Controller } from '../controller';
import type { StatePayload } from '../types';
import { MainView } from './MainView';
import { RegisterView } from './RegisterView';
import { SettingsView } from './SettingsView';

export function AppRoot({ controller }: { controller: Controller }) {
  const [payload, setPayload] = useState<StatePayload | null>(null);

  useEffect(() => {
    const unsubscribe = onState(setPayload);
    controller.init();
    return unsubscribe;
  }, []);

  const state = payload?.state;
  if (!payload || !state || state.registered === null) {
    return (
      <main class="app">
        <p class="muted">Iniciando…</p>
      </main>
    );
  }
  if (state.registered === false) {
    return <RegisterView controller={controller} notice={state.registerNotice} />;
  }
  if (state.view === 'settings') {
    return (
      <SettingsView
        controller={controller}
        state={state}
        labels={payload.labels}
        shortcutDisplay={payload.shortcutDisplay}
      />
    );
  }
  return (
    <MainView
      controller={controller}
      state={state}
      labels={payload.labels}
      shortcutDisplay={payload.shortcutDisplay}
    />
  );
}
