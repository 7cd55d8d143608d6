import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../src/bridge.js';

afterEach(() => {
  delete window.__VELQUOR__;
});

describe('page bridge', () => {
  it('passes commands with their arguments and hands back answers and error texts unchanged', async () => {
    const host = {
      invoke: vi.fn((cmd) => (cmd === 'ok' ? Promise.resolve({ a: 1 }) : Promise.reject('Bad thing: cause'))),
      listen: vi.fn(),
    };
    window.__VELQUOR__ = host;
    await expect(invoke('ok', { x: 2 })).resolves.toEqual({ a: 1 });
    expect(host.invoke).toHaveBeenLastCalledWith('ok', { x: 2 });
    await expect(invoke('bad')).rejects.toBe('Bad thing: cause');
    expect(host.invoke).toHaveBeenLastCalledWith('bad', {});
  });

  it('registers listeners and resolves with the remover', async () => {
    const remove = vi.fn();
    const handler = () => {};
    window.__VELQUOR__ = { invoke: vi.fn(), listen: vi.fn(() => Promise.resolve(remove)) };
    const unlisten = await listen('transcription', handler);
    expect(window.__VELQUOR__.listen).toHaveBeenCalledWith('transcription', handler);
    unlisten();
    expect(remove).toHaveBeenCalledOnce();
  });

  it('rejects instead of throwing when the host is missing or throws', async () => {
    await expect(invoke('get_settings')).rejects.toBeTypeOf('string');
    await expect(listen('auth-expired', () => {})).rejects.toBeTypeOf('string');
    window.__VELQUOR__ = { invoke: () => { throw 'host broke'; }, listen: () => { throw 'host broke'; } };
    await expect(invoke('x')).rejects.toBe('host broke');
    await expect(listen('x', () => {})).rejects.toBe('host broke');
  });
});
