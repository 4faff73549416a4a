import { defineConfig } from 'vite';

// The host embeds dist/ as a fixed asset table and serves it under a policy
// without a script source of its own: one module script, one style sheet,
// no inline code, the logo kept as a file.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: 'es2020',
  },
});
