import { KeyIcon } from '../components/icons.jsx';

export const KEY_PAGE_URL = 'https://console.groq.com/keys';

export function OwnKeyScreen({ state, actions }) {
  return (
    <div className="setup-card">
      <div className="setup-icon">
        <KeyIcon size={26} />
      </div>
      <h2 className="setup-title">Connect your Groq API key</h2>
      <p className="setup-detail">
        Get a free key from{' '}
        <a href={KEY_PAGE_URL} target="_blank" rel="noreferrer">
          console.groq.com/keys
        </a>
      </p>
      <div className="api-key-form">
        <input
          type="password"
          className="api-key-input"
          placeholder="gsk_..."
          value={state.apiKeyInput}
          autoComplete="off"
          onChange={(e) => actions.setApiKeyInput(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && actions.saveApiKey()}
        />
        <button type="button" className="save-key-btn" onClick={actions.saveApiKey}>
          Save
        </button>
      </div>
      <button type="button" className="byok-link" onClick={() => actions.setByokMode(false)}>
        Back to sign in
      </button>
    </div>
  );
}
