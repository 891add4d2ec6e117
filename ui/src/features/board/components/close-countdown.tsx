/** The pie of a column's close countdown: the share of the time left, clockwise from the top. */
export function CloseCountdown({ fraction }: { fraction: number }) {
  const share = Math.min(1, Math.max(0, fraction));
  const r = 5.5;
  const c = 6;
  let shape = null;
  if (share >= 0.999) {
    shape = <circle cx={c} cy={c} r={r} fill="currentColor" />;
  } else if (share > 0) {
    const angle = share * 2 * Math.PI;
    const x = c + r * Math.sin(angle);
    const y = c - r * Math.cos(angle);
    const large = share > 0.5 ? 1 : 0;
    shape = <path d={`M${c},${c} L${c},${c - r} A${r},${r} 0 ${large} 1 ${x},${y} Z`} fill="currentColor" />;
  }
  return (
    <svg width={12} height={12} viewBox="0 0 12 12" aria-hidden="true" className="shrink-0 text-foreground">
      {shape}
    </svg>
  );
}
