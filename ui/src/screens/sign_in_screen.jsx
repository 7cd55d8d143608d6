import { CheckCircleIcon, EnvelopeIcon } from '../components/icons.jsx';
import { Spinner } from '../components/spinner.jsx';

function onEnter(run) {
  return (event) => {
    if (event.key === 'Enter') run();
  };
}

function EmailStep({ state, actions }) {
  const { emailInput, authBusy } = state;
  return (
    <div className="api-key-form">
      <input
        type="email"
        className="api-key-input email-input"
        placeholder="you@example.com"
        value={emailInput}
        disabled={authBusy}
        onChange={(e) => actions.setEmailInput(e.target.value)}
        onKeyDown={onEnter(actions.sendLink)}
      />
      <button
        type="button"
        className="save-key-btn"
        disabled={authBusy || !emailInput.trim()}
        onClick={actions.sendLink}
      >
        {authBusy ? <Spinner /> : 'Send link'}
      </button>
    </div>
  );
}

function CodeStep({ state, actions }) {
  const { emailInput, codeInput, authBusy } = state;
  const hasCode = codeInput.trim() !== '';
  return (
    <div className="magic-link-sent">
      <div className="magic-link-icon">
        <CheckCircleIcon size={24} />
      </div>
      <div className="magic-link-title">Check your email</div>
      <p className="magic-link-body">
        We sent a link to <strong>{emailInput}</strong>. Copy the verification code from the email and paste it below.
      </p>
      <div className="api-key-form">
        <input
          type="text"
          className="api-key-input"
          placeholder="Paste verification code"
          value={codeInput}
          disabled={authBusy}
          autoComplete="off"
          onChange={(e) => actions.setCodeInput(e.target.value)}
          onKeyDown={onEnter(() => hasCode && actions.verify())}
        />
        <button
          type="button"
          className="save-key-btn"
          disabled={authBusy || !hasCode}
          onClick={actions.verify}
        >
          {authBusy ? <Spinner /> : 'Verify'}
        </button>
      </div>
      <button type="button" className="byok-link" onClick={actions.differentEmail}>
        Try a different email
      </button>
    </div>
  );
}

export function SignInScreen({ state, actions }) {
  return (
    <div className="setup-card">
      <div className="setup-icon">
        <EnvelopeIcon size={26} />
      </div>
      <h2 className="setup-title">Sign in to VelquorAI</h2>
      <p className="setup-detail">Enter your email to receive a magic link. No password needed.</p>
      {state.magicLinkSent ? (
        <CodeStep state={state} actions={actions} />
      ) : (
        <>
          <EmailStep state={state} actions={actions} />
          <button type="button" className="byok-link" onClick={() => actions.setByokMode(true)}>
            Use your own Groq API key instead
          </button>
        </>
      )}
    </div>
  );
}
