import { SpinnerIcon } from './icons.jsx';

// The spin keyframes come from SpinKeyframes, rendered ahead of every screen.
export const SPIN_KEYFRAMES = '@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }';

export function SpinKeyframes() {
  return <style>{SPIN_KEYFRAMES}</style>;
}

export function Spinner({ size = 18 }) {
  return (
    <span
      className="spinner"
      style={{ display: 'inline-flex', animation: 'spin 0.8s linear infinite' }}
    >
      <SpinnerIcon size={size} />
    </span>
  );
}
