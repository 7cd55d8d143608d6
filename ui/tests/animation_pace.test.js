import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paceAnimations } from '../src/use_animation_pace.js';

// A document with a timeline, visibility and the animations the page would have.
function fakeDocument() {
  const target = new EventTarget();
  const doc = {
    hidden: false,
    timeline: { currentTime: 1000 },
    animations: [],
    defaultView: window,
    getAnimations: () => doc.animations,
    addEventListener: (...a) => target.addEventListener(...a),
    removeEventListener: (...a) => target.removeEventListener(...a),
    dispatch: (type) => target.dispatchEvent(new Event(type)),
  };
  return doc;
}

function fakeAnimation(iterations, startTime) {
  return {
    playState: 'running',
    startTime,
    currentTime: null,
    effect: { getComputedTiming: () => ({ iterations }) },
    pause() {
      this.playState = 'paused';
    },
  };
}

describe('animation pace', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('moves endless animations on a limited number of times a second, keeping their phase', () => {
    const doc = fakeDocument();
    const inner = fakeAnimation(Infinity, 400);
    const outer = fakeAnimation(Infinity, 700); // started later, like a delayed ring
    const slide = fakeAnimation(1, 900);
    doc.animations = [inner, outer, slide];
    const stop = paceAnimations(doc, 10);
    expect([inner.playState, outer.playState, slide.playState]).toEqual(['paused', 'paused', 'running']);
    expect([inner.currentTime, outer.currentTime, slide.currentTime]).toEqual([600, 300, null]);

    doc.timeline.currentTime = 1250;
    vi.advanceTimersByTime(100);
    expect([inner.currentTime, outer.currentTime]).toEqual([850, 550]);
    expect(vi.getTimerCount()).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sleeps without endless animations and while hidden, and wakes when one starts or the page shows', () => {
    const doc = fakeDocument();
    const stop = paceAnimations(doc, 10);
    vi.advanceTimersByTime(100);
    expect(vi.getTimerCount()).toBe(0);

    const pulse = fakeAnimation(Infinity, 1000);
    doc.animations = [pulse];
    doc.dispatch('animationstart');
    expect(pulse.playState).toBe('paused');
    expect(vi.getTimerCount()).toBe(1);

    doc.hidden = true;
    vi.advanceTimersByTime(100);
    expect(vi.getTimerCount()).toBe(0);
    doc.hidden = false;
    doc.timeline.currentTime = 3000;
    doc.dispatch('visibilitychange');
    expect(pulse.currentTime).toBe(2000);
    expect(vi.getTimerCount()).toBe(1);
    stop();
  });
});
