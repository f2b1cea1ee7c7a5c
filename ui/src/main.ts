import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { setTransport, windowLabel } from './ipc/bridge';
import { initialSystemTheme } from './state/app.svelte';

async function main(): Promise<void> {
  // The development server in a plain browser has no native side: sample folders stand in.
  if (import.meta.env.DEV && !window.__NOLVO_IPC__) {
    const { demoNative } = await import('./test/demo');
    setTransport(demoNative());
  }
  // The quick-view and print-view windows load this page too, under paths of their own.
  document.documentElement.dataset.theme = initialSystemTheme();
  const target = document.getElementById('app');
  if (!target) return;
  const label = windowLabel();
  if (label === 'quick-view' || location.pathname === '/quick-view') {
    const { default: QuickViewPage } = await import('./components/quickview/QuickViewPage.svelte');
    mount(QuickViewPage, { target });
  } else if (label === 'print-view' || location.pathname === '/print-view') {
    const { default: PrintViewPage } = await import('./components/quickview/PrintViewPage.svelte');
    mount(PrintViewPage, { target });
  } else if (label === 'main') mount(App, { target });
}

void main();
