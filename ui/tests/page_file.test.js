import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

describe('index.html', () => {
  const doc = new DOMParser().parseFromString(
    readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'index.html'), 'utf8'),
    'text/html',
  );

  it('declares language, character set, viewport and title', () => {
    expect(doc.documentElement.lang).toBe('en');
    expect(doc.querySelector('meta[charset]').getAttribute('charset')).toBe('UTF-8');
    expect(doc.querySelector('meta[name=viewport]').content).toBe('width=device-width, initial-scale=1.0');
    expect(doc.title).toBe('VelquorAI');
  });

  it('has a body with only the empty root element besides the module script', () => {
    const elements = [...doc.body.children];
    expect(elements.map((e) => e.tagName)).toEqual(['DIV', 'SCRIPT']);
    expect(elements[0].id).toBe('root');
    expect(elements[0].childNodes).toHaveLength(0);
    expect(elements[1].type).toBe('module');
  });
});
