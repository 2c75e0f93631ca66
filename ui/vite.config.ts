import { defineConfig } from 'vitest/config';

// The shell embeds exactly one page, one style sheet and one script, under fixed names: no split
// chunks, no dynamic imports, no inline scripts (the page's policy allows only 'self' scripts).
export default defineConfig({
  base: './',
  // React's automatic JSX runtime; no React plugin is needed for a production bundle.
  oxc: { jsx: { runtime: 'automatic' } },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    // One script by design: the terminal and its add-ons make it large.
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        assetFileNames: 'assets/index[extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
