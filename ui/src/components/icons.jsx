// Line-drawn icons on a 24-unit square, stroked in the current text colour.

function Icon({ size = 24, strokeWidth = 2, children, ...rest }) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export function SoundWaveIcon(props) {
  return (
    <Icon {...props}>
      <line x1="2" y1="12" x2="4" y2="12" />
      <line x1="6" y1="8" x2="6" y2="16" />
      <line x1="10" y1="5" x2="10" y2="19" />
      <line x1="14" y1="9" x2="14" y2="15" />
      <line x1="18" y1="7" x2="18" y2="17" />
      <line x1="20" y1="12" x2="22" y2="12" />
    </Icon>
  );
}

function MicShape() {
  return (
    <>
      <rect x="9" y="2" width="6" height="12" rx="3" />
      <path d="M19 10v1a7 7 0 0 1-14 0v-1" />
      <line x1="12" y1="18" x2="12" y2="22" />
      <line x1="8" y1="22" x2="16" y2="22" />
    </>
  );
}

export function MicIcon(props) {
  return (
    <Icon {...props}>
      <MicShape />
    </Icon>
  );
}

export function MicOffIcon(props) {
  return (
    <Icon {...props}>
      <MicShape />
      <line x1="3" y1="3" x2="21" y2="21" />
    </Icon>
  );
}

// An open arc of radius 9 over four fifths of the circle.
export function SpinnerIcon(props) {
  return (
    <Icon {...props}>
      <path d="M21 12a9 9 0 1 1-6.22-8.56" />
    </Icon>
  );
}

export function GearIcon(props) {
  const teeth = [0, 45, 90, 135, 180, 225, 270, 315];
  return (
    <Icon {...props}>
      <circle cx="12" cy="12" r="3" />
      <circle cx="12" cy="12" r="6.5" />
      {teeth.map((deg) => (
        <line key={deg} x1="12" y1="5.5" x2="12" y2="2.5" transform={`rotate(${deg} 12 12)`} />
      ))}
    </Icon>
  );
}

export function CrossIcon(props) {
  return (
    <Icon strokeWidth={2.5} {...props}>
      <line x1="18" y1="6" x2="6" y2="18" />
      <line x1="6" y1="6" x2="18" y2="18" />
    </Icon>
  );
}

export function KeyIcon(props) {
  return (
    <Icon {...props}>
      <circle cx="7.5" cy="15.5" r="4.5" />
      <path d="M10.7 12.3 21 2" />
      <path d="m15.5 7.5 3 3" />
      <path d="m18 5 2.5 2.5" />
    </Icon>
  );
}

export function EnvelopeIcon(props) {
  return (
    <Icon {...props}>
      <rect x="2" y="4" width="20" height="16" rx="2" />
      <path d="m22 7-10 6L2 7" />
    </Icon>
  );
}

export function CheckCircleIcon(props) {
  return (
    <Icon {...props}>
      <circle cx="12" cy="12" r="10" />
      <path d="m9 12 2 2 4-4" />
    </Icon>
  );
}

export function SignOutIcon(props) {
  return (
    <Icon {...props}>
      <path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4" />
      <path d="m16 17 5-5-5-5" />
      <line x1="21" y1="12" x2="9" y2="12" />
    </Icon>
  );
}

export function CopyIcon(props) {
  return (
    <Icon size={14} {...props}>
      <rect x="8" y="8" width="14" height="14" rx="2" />
      <path d="M4 16a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2" />
    </Icon>
  );
}
