/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The build goes to the folder given by NOLVO_UI_OUT (CMake's build folder) or dist/.
export default defineConfig(({ mode }) => ({
  plugins: [svelte()],
  base: '/',
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: process.env.NOLVO_UI_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'safari15',
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1000,
  },
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    testTimeout: 20_000,
  },
}));
