import { Fragment } from 'react';
import { CopyIcon, MicIcon, MicOffIcon } from '../components/icons.jsx';
import { Spinner } from '../components/spinner.jsx';

function status(isRecording, isProcessing) {
  if (isProcessing) return ['Processing', 'processing'];
  if (isRecording) return ['Listening', 'active'];
  return ['Ready', 'idle'];
}

function MicSection({ isRecording, isProcessing, onPress }) {
  const [text, statusClass] = status(isRecording, isProcessing);
  let wrapClass = 'mic-button-wrap';
  if (isRecording) wrapClass += ' recording';
  if (isProcessing) wrapClass += ' processing';
  let icon = <MicIcon size={32} />;
  if (isProcessing) icon = <Spinner size={32} />;
  else if (isRecording) icon = <MicOffIcon size={32} />;
  return (
    <section className="mic-section">
      <div className={wrapClass}>
        <div className="mic-ring" />
        <div className="mic-ring-2" />
        <button
          type="button"
          className="mic-button"
          title={isRecording ? 'Stop recording' : 'Start recording'}
          disabled={isProcessing}
          // A pointer press leaves the focus where it was: a focused button would be pressed
          // by the spaces of the text that the dictation types. The keyboard still reaches it.
          onMouseDown={(e) => e.preventDefault()}
          onClick={onPress}
        >
          {icon}
        </button>
      </div>
      <div className={`status-indicator ${statusClass}`}>
        <span className="status-dot" />
        {text}
      </div>
    </section>
  );
}

function HotkeyHint({ hotkeyText, holdMode }) {
  const parts = hotkeyText.split('+');
  return (
    <div className="hotkey-hint">
      <span>{holdMode ? 'hold' : 'press'}{'\u00a0'}</span>
      {/* One item of the row, so that the row's gap does not widen the 1px beside each "+". */}
      <span className="hotkey-keys">
        {parts.map((part, i) => (
          <Fragment key={i}>
            {i > 0 && <span className="hotkey-plus">+</span>}
            <kbd>{part}</kbd>
          </Fragment>
        ))}
      </span>
      <span>{'\u00a0'}{holdMode ? 'to talk' : 'to toggle'}</span>
    </div>
  );
}

function LastTranscription({ text }) {
  if (!text) return null;
  // Failures of the clipboard write are deliberately not reported.
  const copy = () => navigator.clipboard.writeText(text);
  return (
    <div className="transcription">
      <div className="transcription-header">
        <span className="transcription-label">Last transcription</span>
        <button type="button" className="copy-btn" title="Copy to clipboard" onClick={copy}>
          <CopyIcon />
        </button>
      </div>
      <p className="transcription-text">{text}</p>
    </div>
  );
}

export function MainScreen({ state, actions }) {
  return (
    <>
      <MicSection
        isRecording={state.isRecording}
        isProcessing={state.isProcessing}
        onPress={actions.toggleDictation}
      />
      <HotkeyHint hotkeyText={state.hotkeyText} holdMode={state.holdMode} />
      <LastTranscription text={state.lastTranscription} />
    </>
  );
}
