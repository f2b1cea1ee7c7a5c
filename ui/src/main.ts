import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { setTransport } from './ipc/bridge';

async function main(): Promise<void> {
  // The development server in a plain browser has no native side: sample folders stand in.
  if (import.meta.env.DEV && !window.__NOLVO_IPC__) {
    const { demoNative } = await import('./test/demo');
    setTransport(demoNative());
  }
  const target = document.getElementById('app');
  if (target) mount(App, { target });
}

void main();
