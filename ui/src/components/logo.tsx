import logoOnDark from "../assets/quarn-dashboard-logo-on-dark.png";
import logoOnLight from "../assets/quarn-dashboard-logo-on-light.png";
import { cn } from "../lib/cn";
import { useIsDark } from "../lib/is-dark";

function LogoPicture({ className }: { className: string }) {
  const dark = useIsDark();
  return <img src={dark ? logoOnDark : logoOnLight} alt="quarn dashboard" draggable={false} className={className} />;
}

export function LogoImage({ className }: { className?: string }) {
  return <LogoPicture className={cn("object-contain", className)} />;
}

/**
 * The logo mark sized by the surrounding font size. The header shows it on the first screen, so
 * without a `className` its classes are written out rather than merged: the merger builds its
 * tables on its first call, and the first paint should not wait for that.
 */
export function Logo({ className }: { className?: string }) {
  return (
    <span className={className ? cn("inline-flex items-center", className) : "inline-flex items-center"}>
      <LogoPicture className="object-contain size-[1.5em]" />
    </span>
  );
}
