// While a capture is armed, one capture-phase key-down listener on the window
// sees every key press before any control does. It is not tied to the
// settings panel: closing the panel leaves the capture armed.
import { useEffect, useRef } from 'react';
import { hotkeyFromKeyEvent } from './hotkey.js';

export function useHotkeyCapture(isCapturing, setIsCapturing, applyHotkey) {
  const applyRef = useRef(applyHotkey);
  applyRef.current = applyHotkey;

  useEffect(() => {
    if (!isCapturing) return;
    let armed = true;
    const onKeyDown = (event) => {
      if (!armed) return;
      event.preventDefault();
      event.stopPropagation();
      const config = hotkeyFromKeyEvent(event);
      if (!config) return;
      // A second key-down before the re-render must not send a second record.
      armed = false;
      setIsCapturing(false);
      applyRef.current(config);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      armed = false;
      window.removeEventListener('keydown', onKeyDown, true);
    };
  }, [isCapturing, setIsCapturing]);
}
