import { describe, expect, it } from 'vitest';
import { chooseScreen } from '../src/app.jsx';

const base = { authChecked: true, authToken: null, byokMode: false, hasApiKey: false, settingsOpen: false };

describe('screen choice, first match wins', () => {
  it.each([
    [{ authChecked: false, authToken: 't', settingsOpen: true }, 'loading'],
    [{ settingsOpen: true }, 'sign-in'],
    [{ settingsOpen: true, hasApiKey: true }, 'sign-in'],
    [{ byokMode: true, settingsOpen: true }, 'own-key'],
    [{ authToken: 't', byokMode: true, settingsOpen: true }, 'own-key'],
    [{ byokMode: true, hasApiKey: true, settingsOpen: true }, 'settings'],
    [{ authToken: 't', settingsOpen: true }, 'settings'],
    [{ authToken: '' }, 'main'],
    [{ byokMode: true, hasApiKey: true }, 'main'],
  ])('%o -> %s', (fields, screen) => {
    expect(chooseScreen({ ...base, ...fields })).toBe(screen);
  });
});
