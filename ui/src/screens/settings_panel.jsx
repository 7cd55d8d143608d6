import { Fragment } from 'react';
import { SignOutIcon } from '../components/icons.jsx';
import { LANGUAGES } from '../languages.js';

function Row({ label, hint, className = 'setting-row', children }) {
  return (
    <div className={className}>
      <div className="setting-label-group">
        <label>{label}</label>
        {hint !== undefined && <p className="setting-hint">{hint}</p>}
      </div>
      {children}
    </div>
  );
}

function Switch({ on, name, onFlip }) {
  return (
    <button
      type="button"
      className={`setting-toggle ${on ? 'on' : 'off'}`}
      title={`${on ? 'Disable' : 'Enable'} ${name}`}
      onClick={onFlip}
    />
  );
}

const divider = (key) => <div key={key} className="setting-divider" />;

export function SettingsPanel({ state, actions }) {
  const signedIn = state.authToken !== null;
  const rows = [];

  if (signedIn) {
    rows.push(
      <Row key="account" className="setting-row account-row" label="Account" hint={state.email ?? '\u2014'} />,
      divider('d-account'),
    );
  }
  rows.push(
    <Row key="language" label="Language">
      <select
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
    >
      <Switch on={state.holdMode} name="hold-to-talk" onFlip={actions.flipHoldMode} />
    </Row>,
    divider('d-hold'),
    <Row key="punctuation" label="Auto-punctuation" hint="AI fixes capitalisation and punctuation">
      <Switch on={state.autoPunctuation} name="auto-punctuation" onFlip={actions.flipAutoPunctuation} />
    </Row>,
    divider('d-punctuation'),
    <Row key="hotkey" label="Hotkey" hint="Click to reassign">
      <button
        type="button"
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
      <Row key="sign-in" label="VelquorAI Account">
        <button type="button" className="change-hotkey-btn" onClick={actions.signInFromSettings}>
          Sign in
        </button>
      </Row>,
    );
  }
  if (signedIn) {
    rows.push(
      divider('d-sign-out'),
      <Row key="sign-out" label="Sign out" hint="Removes saved session">
        <button type="button" className="logout-btn" onClick={actions.logout}>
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
