// The page's whole state: everything comes from the native side through
// commands and events, nothing is kept between runs.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from './bridge.js';
import { hotkeyDisplayText } from './hotkey.js';

const errorTextOf = (err) => String(err);

export const SESSION_EXPIRED_TEXT = 'Your session expired. Please log in again.';
export const VERIFY_FAILED_PREFIX = 'Magic link verification failed: ';
// The code was accepted, but the server turned the new sign-in down right after.
export const SIGN_IN_REFUSED_TEXT = 'The server refused the sign-in. Please try again.';

export function useVelquor() {
  const [isRecording, setIsRecording] = useState(false);
  const [isProcessing, setIsProcessing] = useState(false);
  const [lastTranscription, setLastTranscription] = useState('');
  const [errorText, setErrorText] = useState('');
  const [hotkeyText, setHotkeyText] = useState('');
  const [isCapturing, setIsCapturing] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [language, setLanguage] = useState('en');
  const [holdMode, setHoldMode] = useState(false);
  const [autoPunctuation, setAutoPunctuation] = useState(true);
  const [hasApiKey, setHasApiKey] = useState(false);
  const [apiKeyInput, setApiKeyInput] = useState('');
  const [authChecked, setAuthChecked] = useState(false);
  const [authToken, setAuthToken] = useState(null);
  const [email, setEmail] = useState(null);
  const [emailInput, setEmailInput] = useState('');
  const [magicLinkSent, setMagicLinkSent] = useState(false);
  const [authBusy, setAuthBusy] = useState(false);
  const [codeInput, setCodeInput] = useState('');
  const [byokMode, setByokMode] = useState(false);
  const [togglePending, setTogglePending] = useState(false);
  // Two presses can arrive before a re-render; the ref sees the first at once.
  const togglePendingRef = useRef(false);

  const loadHotkey = useCallback(
    () =>
      invoke('get_hotkey_config').then((config) => {
        setHotkeyText(hotkeyDisplayText(config));
      }),
    [],
  );

  // Mount sequence: every step starts without waiting for an earlier answer.
  useEffect(() => {
    invoke('get_auth_status').then(
      (status) => {
        if (status.logged_in && status.auth_token) {
          setAuthToken(status.auth_token);
          setEmail(status.email);
        }
        setAuthChecked(true);
      },
      () => setAuthChecked(true),
    );

    invoke('get_api_key_status').then(
      (stored) => {
        setHasApiKey(stored);
        if (stored) {
          invoke('get_auth_status').then(
            (status) => {
              if (!status.logged_in) setByokMode(true);
            },
            () => {},
          );
        }
      },
      () => {},
    );

    loadHotkey();

    invoke('get_settings').then((settings) => {
      setLanguage(settings.language);
      setHoldMode(settings.hold_mode);
      setAutoPunctuation(settings.auto_punctuation);
    });

    const handlers = [
      ['dictation-status', (e) => {
        setIsRecording(e.payload);
        setErrorText('');
      }],
      ['dictation-processing', (e) => setIsProcessing(e.payload)],
      ['transcription', (e) => setLastTranscription(e.payload)],
      ['dictation-error', (e) => setErrorText(e.payload)],
      ['auth-expired', () => {
        setAuthToken(null);
        setEmail(null);
        setErrorText(SESSION_EXPIRED_TEXT);
      }],
    ];
    let unmounted = false;
    const removers = [];
    for (const [event, handler] of handlers) {
      listen(event, handler).then(
        (unlisten) => {
          if (unmounted) unlisten();
          else removers.push(unlisten);
        },
        () => {},
      );
    }
    return () => {
      unmounted = true;
      for (const unlisten of removers.splice(0)) unlisten();
    };
  }, [loadHotkey]);

  // The panel shows the account's current address whenever it opens signed in.
  useEffect(() => {
    if (!settingsOpen || authToken === null) return;
    invoke('refresh_auth_status').then(
      (status) => setEmail(status.email),
      (err) => console.warn('Failed to refresh auth status:', err),
    );
  }, [settingsOpen, authToken]);

  const sendLink = async () => {
    const address = emailInput.trim();
    if (!address) return;
    setAuthBusy(true);
    setErrorText('');
    try {
      await invoke('login', { email: address });
      setMagicLinkSent(true);
    } catch (err) {
      setErrorText(errorTextOf(err));
    } finally {
      setAuthBusy(false);
    }
  };

  const verify = async () => {
    const code = codeInput.trim();
    if (!code) return;
    setAuthBusy(true);
    setErrorText('');
    try {
      const status = await invoke('verify_token', { token: code });
      setAuthToken(status.auth_token);
      setEmail(status.email);
      setMagicLinkSent(false);
      setByokMode(false);
      if (!status.auth_token) setErrorText(VERIFY_FAILED_PREFIX + SIGN_IN_REFUSED_TEXT);
    } catch (err) {
      setErrorText(VERIFY_FAILED_PREFIX + errorTextOf(err));
    } finally {
      setAuthBusy(false);
    }
  };

  // Sent exactly as typed: trimming and refusing an empty key are the native side's.
  const saveApiKey = async () => {
    try {
      await invoke('set_api_key', { key: apiKeyInput });
      setHasApiKey(true);
      setByokMode(true);
      setApiKeyInput('');
      setErrorText('');
    } catch (err) {
      setErrorText(errorTextOf(err));
    }
  };

  const toggleDictation = async () => {
    if (togglePendingRef.current) return;
    togglePendingRef.current = true;
    setTogglePending(true);
    // Cleared at the press, not at the answer: a stop reports what went wrong with its text
    // (no speech, typing failed, microphone lost) as events that arrive before its answer.
    setErrorText('');
    try {
      const recording = await invoke('toggle_dictation');
      setIsRecording(recording);
    } catch (err) {
      setErrorText(errorTextOf(err));
    } finally {
      togglePendingRef.current = false;
      setTogglePending(false);
    }
  };

  const differentEmail = () => {
    setMagicLinkSent(false);
    setCodeInput('');
  };

  // Setting writers show the new value at once; the answer changes nothing.
  const chooseLanguage = async (code) => {
    setLanguage(code);
    await invoke('set_language', { language: code });
  };
  const flipHoldMode = async () => {
    const enabled = !holdMode;
    setHoldMode(enabled);
    await invoke('set_hold_mode', { enabled });
  };
  const flipAutoPunctuation = async () => {
    const enabled = !autoPunctuation;
    setAutoPunctuation(enabled);
    await invoke('set_auto_punctuation', { enabled });
  };

  const applyHotkey = async (config) => {
    try {
      const text = await invoke('set_hotkey', { config });
      setHotkeyText(text);
      setErrorText('');
    } catch (err) {
      setErrorText(errorTextOf(err));
      await loadHotkey();
    }
  };

  const logout = async () => {
    try {
      await invoke('logout');
      setAuthToken(null);
      setEmail(null);
      setMagicLinkSent(false);
      setEmailInput('');
      setSettingsOpen(false);
      setByokMode(false);
    } catch (err) {
      setErrorText(errorTextOf(err));
    }
  };

  const signInFromSettings = () => {
    setByokMode(false);
    setSettingsOpen(false);
  };

  return {
    state: {
      isRecording, isProcessing, lastTranscription, errorText, hotkeyText, isCapturing,
      settingsOpen, language, holdMode, autoPunctuation, hasApiKey, apiKeyInput,
      authChecked, authToken, email, emailInput, magicLinkSent, authBusy, codeInput,
      byokMode, togglePending,
    },
    actions: {
      setEmailInput, setCodeInput, setApiKeyInput, setByokMode, setIsCapturing,
      toggleSettings: () => setSettingsOpen((open) => !open),
      toggleCapture: () => setIsCapturing((capturing) => !capturing),
      sendLink, verify, differentEmail, saveApiKey, toggleDictation,
      chooseLanguage, flipHoldMode, flipAutoPunctuation, applyHotkey, logout,
      signInFromSettings,
    },
  };
}
