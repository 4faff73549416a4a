import type { Controller } from '../controller';
import type { AppState, PlatformLabels } from '../types';
import { AppHeader } from './AppHeader';

interface Props {
  controller: Controller;
  state: AppState;
  labels: PlatformLabels;
  shortcutDisplay: string;
}

// The buttons here have no busy state on purpose: every click starts its operation again.
export function MainView({ controller, state, labels, shortcutDisplay }: Props) {
  const subtitle = state.nombre ? `Equipo registrado: ${state.nombre}` : 'Equipo registrado';
  return (
    <main class="app">
      <AppHeader subtitle={subtitle} />
      {state.locationPermission === 'prompt' ? (
        <section class="notice" role="alert">
          <p>
            <strong>Ubicación sin permitir.</strong>
            {' Un pánico saldría sin tu ubicación.'}
          </p>
          <button type="button" onClick={() => controller.requestLocationPermission()}>
            Permitir ubicación
          </button>
          <p class="muted small">
            {'En el aviso que aparece elige «Permitir» (no «Solo esta vez»), para que no vuelva a preguntar.'}
          </p>
        </section>
      ) : null}
      {state.locationPermission === 'denied' ? (
        <section class="notice" role="alert">
          <p>
            <strong>Ubicación bloqueada.</strong>
            {' Un pánico saldría sin tu ubicación.'}
          </p>
          <p class="muted small">{labels.locationHelp}</p>
        </section>
      ) : null}
      <section class="card">
        <p>Para enviar un pánico pulsa:</p>
        <p class="shortcut" aria-label="Atajo de pánico">
          {shortcutDisplay}
        </p>
        <p class="muted small">
          {'Funciona con esta ventana cerrada. La app sigue residente en la bandeja del sistema.'}
        </p>
        {state.message ? (
          <p class="status" role="status">
            {state.message}
          </p>
        ) : null}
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
