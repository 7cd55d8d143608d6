import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// Some command failures are meant to end unhandled in the page's console. The
// fake bridge marks those rejection values; they are collected here so tests
// can check them, while every other unhandled rejection still fails the run.
export const uncaught = [];
const EXPECTED = Symbol.for('velquor.expectedFailure');

const previous = process.listeners('unhandledRejection');
process.removeAllListeners('unhandledRejection');
process.on('unhandledRejection', (reason, promise) => {
  if (reason && typeof reason === 'object' && reason[EXPECTED]) {
    uncaught.push(reason.text);
    return;
  }
  for (const listener of previous) listener(reason, promise);
});

afterEach(() => {
  cleanup();
  delete window.__VELQUOR__;
  uncaught.length = 0;
});
