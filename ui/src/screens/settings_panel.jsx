import { Fragment, useId } from 'react';
import { SignOutIcon } from '../components/icons.jsx';
import { LANGUAGES } from '../languages.js';

// A row's label names its control for assistive technology: the list through the label's
// `for`, the buttons by reference, so that clicking a label never presses a button.
function Row({ label, hint, labelId, controlId, className = 'setting-row', children }) {
  return (
    <div className={className}>
      <div className="setting-label-group">
        <label id={labelId} htmlFor={controlId}>{label}</label>
        {hint !== undefined && <p className="setting-hint">{hint}</p>}
      </div>
      {children}
    </div>
  );
}

function Switch({ on, name, labelId, onFlip }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-labelledby={labelId}
      className={`setting-toggle ${on ? 'on' : 'off'}`}
      title={`${on ? 'Disable' : 'Enable'} ${name}`}
      onClick={onFlip}
    />
  );
}

const divider = (key) => <div key={key} className="setting-divider" />;

export function SettingsPanel({ state, actions }) {
  const id = useId();
  const ids = (name) => ({ labelId: `${id}${name}-label`, controlId: `${id}${name}` });
  const signedIn = state.authToken !== null;
  const rows = [];

  if (signedIn) {
    rows.push(
      <Row key="account" className="setting-row account-row" label="Account" hint={state.email ?? '\u2014'} />,
      divider('d-account'),
    );
  }
  rows.push(
    <Row key="language" label="Language" {...ids('language')}>
      <select
        id={ids('language').controlId}
        className="setting-select"
        value={state.language}
        onChange={(e) => actions.chooseLanguage(e.target.value)}
      >
        {LANGUAGES.map(([code, name]) => (
          <option key={code} value={code}>{name}</option>
        ))}
      </select>
    </Row>,
    divider('d-language'),
    <Row
      key="hold"
      label="Hold-to-talk"
      hint={state.holdMode ? 'Hold hotkey to record, release to stop' : 'Press hotkey to start / stop'}
      labelId={ids('hold').labelId}
    >
      <Switch on={state.holdMode} name="hold-to-talk" labelId={ids('hold').labelId} onFlip={actions.flipHoldMode} />
    </Row>,
    divider('d-hold'),
    <Row
      key="punctuation"
      label="Auto-punctuation"
      hint="AI fixes capitalisation and punctuation"
      labelId={ids('punctuation').labelId}
    >
      <Switch
        on={state.autoPunctuation}
        name="auto-punctuation"
        labelId={ids('punctuation').labelId}
        onFlip={actions.flipAutoPunctuation}
      />
    </Row>,
    divider('d-punctuation'),
    <Row key="hotkey" label="Hotkey" hint="Click to reassign" labelId={ids('hotkey').labelId}>
      <button
        type="button"
        id={ids('hotkey').controlId}
        // Read as the row's label, then the hotkey the button shows.
        aria-labelledby={`${ids('hotkey').labelId} ${ids('hotkey').controlId}`}
        className={state.isCapturing ? 'change-hotkey-btn capturing' : 'change-hotkey-btn'}
        onClick={actions.toggleCapture}
      >
        {state.isCapturing ? 'Press any key...' : state.hotkeyText}
      </button>
    </Row>,
  );
  if (!signedIn && state.byokMode) {
    rows.push(
      divider('d-sign-in'),
      <Row key="sign-in" label="VelquorAI Account" labelId={ids('sign-in').labelId}>
        <button
          type="button"
          aria-describedby={ids('sign-in').labelId}
          className="change-hotkey-btn"
          onClick={actions.signInFromSettings}
        >
          Sign in
        </button>
      </Row>,
    );
  }
  if (signedIn) {
    rows.push(
      divider('d-sign-out'),
      <Row key="sign-out" label="Sign out" hint="Removes saved session" labelId={ids('sign-out').labelId}>
        <button
          type="button"
          aria-labelledby={ids('sign-out').labelId}
          className="logout-btn"
          onClick={actions.logout}
        >
          <SignOutIcon size={14} />
          Sign out
        </button>
      </Row>,
    );
  }

  return (
    <div className="settings-panel">
      <div className="settings-header">
        <span className="settings-header-title">Settings</span>
      </div>
      <div className="settings-body">{rows.map((row) => <Fragment key={row.key}>{row}</Fragment>)}</div>
    </div>
  );
}
