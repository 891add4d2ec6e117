import logoOnDark from "../assets/quarn-dashboard-logo-on-dark.png";
import logoOnLight from "../assets/quarn-dashboard-logo-on-light.png";
import { cn } from "../lib/cn";
import { useIsDark } from "../lib/is-dark";

export function LogoImage({ className }: { className?: string }) {
  const dark = useIsDark();
  return (
    <img
      src={dark ? logoOnDark : logoOnLight}
      alt="quarn dashboard"
      draggable={false}
      className={cn("object-contain", className)}
    />
  );
}

/** The logo mark sized by the surrounding font size. */
export function Logo({ className }: { className?: string }) {
  return (
    <span className={cn("inline-flex items-center", className)}>
      <LogoImage className="size-[1.5em]" />
    </span>
  );
}
