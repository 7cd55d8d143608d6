// Text that a dictation types goes to whichever window has the keyboard focus, and that can
// be this one: a space would press a focused button, other keys would change a setting or
// scroll the page. While a dictation is stopped from here or processed, key presses are
// swallowed before any control or the hotkey capture sees them.
import { useEffect, useRef } from 'react';

const KEY_EVENTS = ['keydown', 'keypress', 'keyup'];

export function useTypingGuard(active) {
  const activeRef = useRef(active);
  activeRef.current = active;

  useEffect(() => {
    const swallow = (event) => {
      if (!activeRef.current) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    for (const type of KEY_EVENTS) window.addEventListener(type, swallow, true);
    return () => {
      for (const type of KEY_EVENTS) window.removeEventListener(type, swallow, true);
    };
  }, []);
}
