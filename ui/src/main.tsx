import { render } from 'preact';
import { AppRoot } from './views/AppRoot';
import { controller } from './controller';
import './styles.css';

render(<AppRoot controller={controller} />, document.getElementById('root')!);
