import { defineConfig, type Plugin } from 'vite';

// Same-origin assets need no CORS mode; dropping the attribute keeps the
// style sheet loadable from the host's custom scheme.
const sameOriginAssets: Plugin = {
  name: 'same-origin-assets',
  enforce: 'post',
  transformIndexHtml: (html) => html.replace(/ crossorigin(?=[\s>])/g, ''),
};

// The host embeds dist/ as a fixed asset table and serves it under a policy
// without a script source of its own: one module script, one style sheet,
// no inline code, the logo kept as a file.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [sameOriginAssets],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: 'es2020',
  },
});
