// The webview paints without GPU compositing (the window must show on X servers without
// GL), and there every animation frame costs a fixed round of painting and copying between
// the web and the window process, whatever it changes: at the display's 60 frames a second
// the endless animations (pulses, glow, rotations, blinking) kept most of a core busy.
// While one runs, each endless animation is paused and moved on to the current time a
// limited number of times a second instead: the same keyframes, periods, easings and
// phases, painted less often. One-shot animations (slide-up) and transitions stay untouched.
import { useEffect } from 'react';

export const ANIMATION_FRAMES_PER_SECOND = 15;

export function paceAnimations(doc, framesPerSecond = ANIMATION_FRAMES_PER_SECOND) {
  if (typeof doc.getAnimations !== 'function') return () => {};
  const view = doc.defaultView;
  const started = new WeakMap(); // animation -> its start time on the document's timeline
  let timer = null;

  const stop = () => {
    if (timer !== null) view.clearInterval(timer);
    timer = null;
  };
  const step = () => {
    if (doc.hidden) return stop();
    let endless = 0;
    for (const animation of doc.getAnimations()) {
      if (animation.effect?.getComputedTiming().iterations !== Infinity) continue;
      endless += 1;
      if (animation.playState === 'running') {
        started.set(animation, animation.startTime);
        animation.pause();
      }
      if (started.has(animation)) animation.currentTime = doc.timeline.currentTime - started.get(animation);
    }
    if (endless === 0) stop();
  };
  const arm = () => {
    if (timer !== null || doc.hidden) return;
    timer = view.setInterval(step, 1000 / framesPerSecond);
    step();
  };

  // Every CSS animation announces its start; shown again, the page picks up where it is.
  doc.addEventListener('animationstart', arm, true);
  doc.addEventListener('visibilitychange', arm);
  arm();
  return () => {
    doc.removeEventListener('animationstart', arm, true);
    doc.removeEventListener('visibilitychange', arm);
    stop();
  };
}

export function useAnimationPace() {
  useEffect(() => paceAnimations(document), []);
}
