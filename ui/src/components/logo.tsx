import logoOnDark from "../assets/quarn-dashboard-logo-on-dark.png";
import logoOnDarkSmall from "../assets/quarn-dashboard-logo-on-dark-96.png";
import logoOnLight from "../assets/quarn-dashboard-logo-on-light.png";
import logoOnLightSmall from "../assets/quarn-dashboard-logo-on-light-96.png";
import { withCallerClasses } from "../lib/cn";
import { useIsDark } from "../lib/is-dark";

// A web view keeps an image decoded at its own size: the 512 px mark takes a megabyte of the
// page's memory wherever it is drawn, the header's 24 px included. Where the drawn width is known,
// the browser is offered a 96 px rendition beside it and takes the smaller one that still fills
// the drawn width at the screen's density.
const ON_LIGHT = { full: logoOnLight, small: logoOnLightSmall };
const ON_DARK = { full: logoOnDark, small: logoOnDarkSmall };

function LogoPicture({ className, drawnWidth }: { className: string; drawnWidth?: string }) {
  const images = useIsDark() ? ON_DARK : ON_LIGHT;
  return (
    <img
      src={images.full}
      srcSet={drawnWidth === undefined ? undefined : `${images.small} 96w, ${images.full} 512w`}
      sizes={drawnWidth}
      alt="quarn dashboard"
      draggable={false}
      className={className}
    />
  );
}

export function LogoImage({ className }: { className?: string }) {
  return <LogoPicture className={withCallerClasses("object-contain", className)} />;
}

/**
 * The logo mark sized by the surrounding font size. `drawnWidth` is that size as a length of the
 * root's font size (the default, 1.5rem, is the header's), from which the image's rendition is
 * chosen.
 */
export function Logo({ className, drawnWidth = "1.5rem" }: { className?: string; drawnWidth?: string }) {
  return (
    <span className={withCallerClasses("inline-flex items-center", className)}>
      <LogoPicture className="object-contain size-[1.5em]" drawnWidth={drawnWidth} />
    </span>
  );
}
