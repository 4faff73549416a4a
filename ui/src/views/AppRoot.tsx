import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Announcer, AnnouncerContext } from '../announcer';
import { onState } from '../bridge';
import type { Controller } from '../controller';
import type { AppState, StatePayload } from '../types';
import { LiveRegions } from './LiveRegions';
import { LOCATION_NOTICES, MainView } from './MainView';
import { REGISTER_NOTICE_TITLE, RegisterView } from './RegisterView';
import { SettingsView } from './SettingsView';

// What the state says that a reader should hear once when it changes: the status line
// (panic outcomes, each retry), and each notice when it first appears. A notice shown again
// unchanged (after "Volver", say) is not announced again.
function useStateAnnouncements(state: AppState | undefined, announcer: Announcer) {
  const lastMessage = useRef<string | null | undefined>(undefined);
  const lastLocationNotice = useRef<string | null>(null);
  const lastRegisterNotice = useRef<string | null>(null);

  useEffect(() => {
    if (!state || state.registered === null) return;
    // The text already there when the page starts is old news, shown but not announced.
    if (lastMessage.current !== undefined && state.message && state.message !== lastMessage.current) {
      announcer.say(state.message);
    }
    lastMessage.current = state.message;

    const location = LOCATION_NOTICES[state.locationPermission];
    if (!location) {
      lastLocationNotice.current = null;
    } else if (state.registered && state.view === 'main' && lastLocationNotice.current !== location) {
      announcer.say(location, 'assertive');
      lastLocationNotice.current = location;
    }

    const notice = state.registerNotice || null;
    if (!notice) {
      lastRegisterNotice.current = null;
    } else if (state.registered === false && lastRegisterNotice.current !== notice) {
      announcer.say(`${REGISTER_NOTICE_TITLE} ${notice}`, 'assertive');
      lastRegisterNotice.current = notice;
    }
  }, [state]);
}

export function AppRoot({ controller }: { controller: Controller }) {
  const [payload, setPayload] = useState<StatePayload | null>(null);
  const announcer = useMemo(() => new Announcer(), []);

  useEffect(() => {
    const unsubscribe = onState(setPayload);
    controller.init();
    return unsubscribe;
  }, []);

  const state = payload?.state;
  useStateAnnouncements(state, announcer);

  return (
    <AnnouncerContext.Provider value={announcer}>
      {renderView(controller, payload)}
      <LiveRegions announcer={announcer} />
    </AnnouncerContext.Provider>
  );
}

function renderView(controller: Controller, payload: StatePayload | null) {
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
