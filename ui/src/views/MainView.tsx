import type { Controller } from '../controller';
import type { AppState, LocationPermission, PlatformLabels } from '../types';
import { AppHeader } from './AppHeader';

interface Props {
  controller: Controller;
  state: AppState;
  labels: PlatformLabels;
  shortcutDisplay: string;
}

const NOT_ALLOWED = 'Ubicación sin permitir.';
const BLOCKED = 'Ubicación bloqueada.';
const WITHOUT_LOCATION = ' Un pánico saldría sin tu ubicación.';

// The first line of the location notice, by permission; none where no notice is shown.
export const LOCATION_NOTICES: Record<LocationPermission, string | null> = {
  prompt: NOT_ALLOWED + WITHOUT_LOCATION,
  denied: BLOCKED + WITHOUT_LOCATION,
  granted: null,
  unknown: null,
};

// The buttons here have no busy state on purpose: every click starts its operation again.
// The notices and the status line are announced through the page's live regions, once.
export function MainView({ controller, state, labels, shortcutDisplay }: Props) {
  const subtitle = state.nombre ? `Equipo registrado: ${state.nombre}` : 'Equipo registrado';
  return (
    <main class="app">
      <AppHeader subtitle={subtitle} focus />
      {state.locationPermission === 'prompt' ? (
        <section class="notice">
          <p>
            <strong>{NOT_ALLOWED}</strong>
            {WITHOUT_LOCATION}
          </p>
          <button
            type="button"
            aria-describedby="permiso-ayuda"
            onClick={() => controller.requestLocationPermission()}
          >
            Permitir ubicación
          </button>
          <p class="muted small" id="permiso-ayuda">
            {'En el aviso que aparece elige «Permitir» (no «Solo esta vez»), para que no vuelva a preguntar.'}
          </p>
        </section>
      ) : null}
      {state.locationPermission === 'denied' ? (
        <section class="notice">
          <p>
            <strong>{BLOCKED}</strong>
            {WITHOUT_LOCATION}
          </p>
          <p class="muted small">{labels.locationHelp}</p>
        </section>
      ) : null}
      <section class="card">
        <p>Para enviar un pánico pulsa:</p>
        <p class="shortcut">{shortcutDisplay}</p>
        <p class="muted small">
          {'Funciona con esta ventana cerrada. La app sigue residente en la bandeja del sistema.'}
        </p>
        {state.message ? <p class="status">{state.message}</p> : null}
        <button type="button" class="secondary" onClick={() => controller.cancelPanic()}>
          Cancelar pánico activo
        </button>
      </section>
      <footer class="footer">
        <button type="button" class="link" onClick={() => controller.openSettings()}>
          Ajustes
        </button>
      </footer>
    </main>
  );
}
