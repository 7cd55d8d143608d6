import { CrossIcon, GearIcon, SoundWaveIcon } from './icons.jsx';

export function Header({ showSettingsButton, settingsOpen, onToggleSettings }) {
  return (
    <header className="header">
      <div className="header-logo">
        <SoundWaveIcon size={18} />
      </div>
      <h1 className="header-title">VelquorAI</h1>
      {showSettingsButton && (
        <button
          type="button"
          className={settingsOpen ? 'settings-toggle active' : 'settings-toggle'}
          title={settingsOpen ? 'Close settings' : 'Settings'}
          onClick={onToggleSettings}
        >
          {settingsOpen ? <CrossIcon size={16} /> : <GearIcon size={16} />}
        </button>
      )}
    </header>
  );
}
