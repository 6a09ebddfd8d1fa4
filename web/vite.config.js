// Builds the page into exactly three files: index.html, one hashed style sheet and one hashed
// script. Output folder: `vite build --outDir <dir>` (CMake passes <build>/dist-web).
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  logLevel: 'warn',
  build: {
    target: 'es2022',
    sourcemap: false,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    copyPublicDir: false,
    reportCompressedSize: false,
    // The window loads one script; the preload polyfill would only add bytes.
    modulePreload: { polyfill: false },
  },
});
