// Builds dist/ unless it is newer than every source of the page.
import { execSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const built = join(ui, 'dist', 'index.html');

function newest(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newest(join(path, name))));
}

const sources = ['src', 'index.html', 'vite.config.ts', 'tsconfig.json', 'package-lock.json'];
const stale =
  !existsSync(built) || sources.some((s) => newest(join(ui, s)) > statSync(built).mtimeMs);
if (stale) execSync('npm run build', { cwd: ui, stdio: 'inherit' });
