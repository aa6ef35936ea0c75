// Zentalo Desktop page controller. Everything lives in this one closed scope;
// the only global is the native host's picker callback, __znNativePickDone.
//
// Texts that come from the engine or the cloud (file names from cameras, album
// titles, studio names, error messages) only ever enter the page through
// textContent, value or setAttribute: this page holds the session token, so a
// camera file name must never be able to become markup.
(function () {
  'use strict';

  const PAGE_VERSION = '1.5.3';
  // Fixed in the page on purpose: the page does not follow the engine's
  // command-line origins, those only steer the engine's own requests.
  const SITE_ORIGIN = 'https://zentalo.com';
  const GALLERY_ORIGIN = 'https://gallery.zentalo.com';
  const QR_ORIGIN = 'https://qr.zentalo.com';

  const POLL_MS = 1200;
  const TOAST_MS = 3200;
  const FOCUS_REFRESH_MS = 3000;
  const LS_LANG = 'zn_desktop_lang';
  const LS_THEME = 'zn_desktop_theme';
  const SCREENS = ['login', 'hub', 'gallery', 'qr'];
  const SCREEN_IDS = { login: 'viewLogin', hub: 'viewHub', gallery: 'viewGallery', qr: 'viewQr' };

  // ---------------------------------------------------------------- dictionary

  const I18N = {
    th: {
      // top bar, banners and update
      navHomeTitle: 'กลับหน้าหลัก',
      navHubTip: 'หน้าหลัก (⌘1 / Ctrl+1)',
      navGalTip: 'ส่งงานลูกค้า (⌘2 / Ctrl+2)',
      navQrTip: 'ส่งรูปหน้างานผ่าน QR (⌘3 / Ctrl+3)',
      navHub: 'หน้าหลัก',
      navGallery: 'ส่งงานลูกค้า',
      navQr: 'QR หน้างาน',
      btnStopWatch: 'หยุดเฝ้า',
      btnClearFrame: 'ล้างกรอบ',
      toastWatchStopped: 'หยุดเฝ้าดูโฟลเดอร์แล้ว',
      bannerOfflineTpl: (n) => `อินเทอร์เน็ตสะดุด — กำลังพักคิว ${n} รูปไว้ในเครื่องอย่างปลอดภัย จะส่งต่ออัตโนมัติทันทีที่เน็ตกลับมา`,
      bannerAuthExpired: 'เซสชันหมดอายุ กรุณากดสลับบัญชีเพื่อล็อกอินใหม่',
      bannerNoTargetRoom: 'กล้องส่งรูปเข้ามาแต่ยังไม่ได้เลือกห้องงาน — กดเลือกหรือสร้างงานในหน้าส่งรูปหน้างานทันที',
      btnGoQrRoom: 'เลือกห้องงาน →',
      btnRelogin: 'เข้าสู่ระบบใหม่',
      btnSwitchAccount: 'สลับบัญชี',
      themeToggleTitle: 'สลับโหมดกลางวัน / กลางคืน',
      themeDay: 'กลางวัน',
      themeNight: 'กลางคืน',
      btnUpdateNow: 'อัปเดตตอนนี้',
      updateBannerTpl: (v) => `มีอัปเดตเวอร์ชันใหม่ v${v} พร้อมติดตั้ง (ตรวจสอบ SHA-256 ปลอดภัย)`,
      updatingChecking: 'กำลังดาวน์โหลดและตรวจ SHA-256...',
      updatingRestarting: 'กำลังติดตั้งและเปิดโปรแกรมใหม่...',
      updateRetry: 'ลองอัปเดตอีกครั้ง',
      updateFailed: 'อัปเดตไม่สำเร็จ',
      toastUpToDateTpl: (v) => `คุณใช้เวอร์ชันล่าสุด v${v} อยู่แล้วครับ`,
      // sign-in
      loginTitle: 'เข้าสู่ระบบ Zentalo',
      loginSubtitle: 'เชื่อมต่อบัญชีสตูดิโอ เพื่อส่งรูปขึ้นอัลบั้มออนไลน์แบบเรียลไทม์',
      btnGoogle: 'เข้าสู่ระบบด้วย Google',
      btnLine: 'เข้าสู่ระบบด้วย LINE',
      btnMagicEmail: 'รับลิงก์เข้าสู่ระบบทางอีเมล (คลิกเดียว)',
      phMagicEmail: 'อีเมลของบัญชีสตูดิโอ',
      btnSendMagic: 'ส่งลิงก์',
      btnSendingMagic: 'กำลังส่งลิงก์ไปที่อีเมล...',
      magicHint: 'ไม่ต้องใช้รหัสผ่าน — กดลิงก์ในอีเมลครั้งเดียว โปรแกรมจะเข้าสู่ระบบให้เอง',
      magicWaitTitle: 'ตรวจสอบกล่องจดหมายอีเมลของคุณ',
      magicWaitSubTpl: (em) => `หากอีเมล ${em} ลงทะเบียนไว้ในระบบ ลิงก์เข้าสู่ระบบจะถูกส่งไปภายใน 1 นาที — เปิดเมลแล้วกดปุ่มยืนยัน 1 ครั้ง (บนคอมหรือมือถือก็ได้) โปรแกรมจะปลดล็อกให้อัตโนมัติ`,
      errMagicNotFound: 'ไม่พบบัญชีที่ใช้อีเมลนี้ — สมัครใช้งานฟรีได้จากปุ่มด้านล่าง',
      errMagicCooldown: 'ส่งลิงก์ไปที่อีเมลนี้หลายครั้งแล้ว กรุณาตรวจกล่องจดหมาย/สแปม หรือรอสักครู่',
      legalConsentPrefix: 'การเข้าสู่ระบบถือว่าคุณยอมรับ',
      legalTerms: 'ข้อกำหนดการใช้งาน',
      legalAnd: 'และ',
      legalPrivacy: 'นโยบายความเป็นส่วนตัว',
      waitTitle: 'เปิดหน้าเว็บให้เรียบร้อยแล้ว',
      waitSub: 'เมื่อล็อกอินหรือสมัครบนเว็บเสร็จ โปรแกรมนี้จะเปิดเข้าใช้งานให้อัตโนมัติ',
      btnReopenWeb: 'เปิดหน้าเว็บอีกครั้ง',
      btnCancel: 'ยกเลิก',
      noAccountPrompt: 'ยังไม่มีบัญชี?',
      btnRegisterFree: 'สมัครใช้งานฟรี',
      toggleEmailShow: 'เข้าด้วยอีเมล / รหัสผ่าน ▾',
      toggleEmailHide: 'ซ่อนช่องอีเมล / รหัสผ่าน ▴',
      phLoginId: 'อีเมล หรือ เบอร์โทรศัพท์',
      phPassword: 'รหัสผ่าน',
      btnSignIn: 'เข้าสู่ระบบ',
      btnForgotPw: 'ลืมรหัสผ่าน?',
      errNetwork: 'ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ได้ กรุณาเช็กอินเทอร์เน็ต',
      errInvalidLogin: 'อีเมล/เบอร์โทร หรือรหัสผ่านไม่ถูกต้อง',
      toastLoginOk: 'เข้าสู่ระบบสำเร็จ! เลือกโหมดที่ต้องการใช้งานได้เลย',
      // hub
      hubHeading: 'วันนี้จะส่งรูปแบบไหนดี?',
      hubSub: 'เลือกโหมดการทำงาน — สลับได้ตลอดเวลาจากแถบด้านบน',
      cardGalBadge: 'หลังงาน',
      cardGalTag: 'ส่งงานลูกค้า',
      cardGalTitle: 'อัปโหลดอัลบั้มส่งลูกค้า',
      cardGalDesc: 'เลือกหรือลากโฟลเดอร์รูปที่แต่งเสร็จ ระบบสร้างอัลบั้มและอัปโหลดให้ทั้งหมด พร้อมลิงก์ส่งลูกค้า',
      cardGalCta: 'เริ่มส่งงาน',
      cardQrBadge: 'ระหว่างงาน',
      cardQrTag: 'ส่งรูปหน้างาน',
      cardQrTitle: 'QR รับรูปหน้างานทันที',
      cardQrDesc: 'รูปจากกล้อง Wi-Fi หรือโฟลเดอร์ที่เฝ้าไว้ ขึ้นจอให้แขกสแกน QR ดูได้ทันที',
      cardQrCta: 'เปิดห้องงาน',
      hubEngineReady: 'ระบบพร้อมใช้งาน · เข้ารหัสปลอดภัย AES-256',
      hubWatchingTpl: (name, u) => `กำลังเฝ้าโฟลเดอร์ "${name}" · ส่งขึ้นหน้างานแล้ว ${u} รูป`,
      hubUploadingTpl: (p, u) => `กำลังอัปโหลดเบื้องหลัง · เหลือ ${p} รูป (สำเร็จ ${u} รูป)`,
      btnJumpActive: 'ไปที่งานที่กำลังทำ →',
      btnGuidesHelp: 'คู่มือการใช้งาน',
      btnCheckUpdateNow: 'ตรวจหาอัปเดต',
      // gallery
      galStep1: '1. อัลบั้มปลายทาง',
      galStep2: '2. เลือกรูป',
      optAutoFolderAlbum: 'สร้างอัลบั้มใหม่อัตโนมัติตามชื่อโฟลเดอร์',
      optExistingPrefix: 'อัลบั้มเดิม: ',
      btnNewCustomAlbum: '+ สร้างอัลบั้มใหม่',
      galResize2KLabel: 'ย่อเป็น 2K (เร็วกว่า)',
      galDropHeading: 'ลากโฟลเดอร์รูปมาวางที่นี่',
      galDropSub: 'รองรับ JPEG, PNG และ WebP — รวมโฟลเดอร์ย่อยทั้งหมด',
      btnPickFolder: 'เลือกโฟลเดอร์',
      btnPickingFolder: 'กำลังเปิดหน้าต่างเลือกโฟลเดอร์...',
      btnPickFiles: 'เลือกไฟล์',
      galReadyStatus: 'พร้อมอัปโหลด — กดปุ่มเลือกโฟลเดอร์หรือลากโฟลเดอร์มาวางได้เลย',
      galUploadingTpl: (p, u) => `กำลังอัปโหลดรูป... (เหลือ ${p} รูป · สำเร็จแล้ว ${u} รูป)`,
      galDoneTpl: (u) => `อัปโหลดสำเร็จครบ ${u} รูปแล้ว! กดปุ่มคัดลอกลิงก์ด้านขวาเพื่อส่งลูกค้าได้เลย`,
      galOfflineSafeNote: 'หากเน็ตหลุดระหว่างทาง ระบบส่งต่อให้อัตโนมัติ',
      galActiveAlbumTpl: (title) => `อัลบั้มปลายทาง: "${title}" · เน็ตหลุดส่งต่อเองอัตโนมัติ`,
      btnOpenAlbumWeb: 'เปิดอัลบั้มบนเว็บ',
      btnCopyClientLink: 'คัดลอกลิงก์ส่งลูกค้า',
      toastPickFolderFirst: 'กรุณาเลือกโฟลเดอร์รูปเพื่อสร้างอัลบั้มก่อนครับ',
      toastCopiedClientLink: 'คัดลอกลิงก์ส่งลูกค้าเรียบร้อย! นำไปวางส่งใน LINE ได้เลย',
      toastQueuedFolderTpl: (n) => `กำลังอัปโหลด ${n} รูปเข้าอัลบั้มให้อัตโนมัติ!`,
      toastQueuedFilesTpl: (n) => `นำเข้าคิวอัปโหลด ${n} รูปแล้ว`,
      toastNoPhotosEmpty: 'ไม่พบไฟล์รูป JPEG/PNG ในโฟลเดอร์ที่เลือกครับ',
      toastNoPhotosRawTpl: (r) => `ไม่พบไฟล์ JPEG/PNG (พบไฟล์ RAW ${r} ไฟล์ — กรุณา Export เป็น JPEG ก่อนอัปโหลดครับ)`,
      defaultNewAlbumTitle: 'อัลบั้มส่งงานใหม่',
      // live event QR
      qrStep1: '1. ห้องงาน',
      optNoLiveEventYet: 'ยังไม่มีรายการงาน — กดปุ่ม + สร้างงานใหม่ →',
      btnNewLiveEvent: '+ สร้างงานใหม่',
      qrStep2Best: '2. แนะนำ: เฝ้าโฟลเดอร์',
      watchIdleText: 'เลือกโฟลเดอร์รับรูปอัตโนมัติ',
      watchActiveTpl: (name) => `กำลังเฝ้าดูโฟลเดอร์: "${name}"`,
      qrWatchDesc: 'รูปใหม่ที่โปรแกรมแต่งรูปหรือสาย Tether บันทึกลงโฟลเดอร์นี้ จะถูกส่งขึ้นงานอัตโนมัติ',
      qrStep2Ftp: '2. หรือ: กล้อง Wi-Fi (FTP)',
      ftpIdleText: 'ดูค่าตั้งกล้อง Wi-Fi FTP',
      ftpActiveTpl: (ip, port) => `กล้อง Wi-Fi: ${ip}:${port}`,
      qrFtpDesc: 'ตั้งกล้องให้ส่งรูปผ่าน FTP มาที่เครื่องนี้ รูปขึ้นงานทันทีที่ถ่าย',
      qrRecentHeading: 'รูปล่าสุด',
      queueSendingTpl: (p) => `กำลังส่ง: ${p} รูป`,
      queueSentAllTpl: (u) => `ส่งครบแล้ว (${u} รูป)`,
      qrEmptyFeed: 'ยังไม่มีรูปเข้ามา — รูปจากกล้องหรือโฟลเดอร์จะแสดงที่นี่',
      photoLiveDone: 'ขึ้นจอแล้ว ✓',
      photoSending: 'กำลังส่ง...',
      qrResize2048Label: 'ย่อเป็น 2048px',
      btnPickFrame: 'เลือกกรอบ PNG',
      noFrameLabel: 'ไม่ใส่กรอบ',
      frameActiveTpl: (n) => `กรอบ: ${n}`,
      qrStep3: '3. ให้แขกสแกน',
      qrDefaultTitle: 'QR รับรูปหน้างาน',
      qrCreateFirstHint: 'กด + สร้างงานใหม่ด้านซ้าย',
      btnOpenProjector: 'เปิดจอโปรเจกเตอร์',
      btnCopyQrLink: 'คัดลอกลิงก์ QR',
      btnOpenGuestWeb: 'เปิดแกลเลอรีแขก',
      defaultLiveTitle: 'ห้องส่งรูปหน้างานทันที',
      toastWatchStarted: 'เริ่มเฝ้าดูโฟลเดอร์แล้ว! พอมีรูปใหม่จะส่งขึ้นจอให้อัตโนมัติ',
      toastCopiedFtp: 'คัดลอกค่าตั้งกล้อง FTP เรียบร้อย',
      toastCopiedField: 'คัดลอกค่าเรียบร้อยแล้ว',
      toastFrameSetTpl: (n) => `ตั้งกรอบรูป ${n} เรียบร้อย`,
      toastFrameCleared: 'ล้างกรอบรูปเรียบร้อยแล้ว',
      toastCopiedQr: 'คัดลอกลิงก์ QR หน้างานแล้ว!',
      // create-album and cloud-connection modals
      mdlCreateTitle: 'สร้างอัลบั้มใหม่',
      phAlbumTitle: 'ชื่องาน เช่น งานแต่งคุณเอ & คุณบี',
      lblCloudStorage: 'เก็บรูปไว้ที่คลาวด์',
      optGdrive: 'Google Drive',
      optDropbox: 'Dropbox',
      optCloudConnectedTpl: (label, email) => (email ? `${label} (✓ ${email})` : `${label} (✓ เชื่อมต่อแล้ว)`),
      optCloudDisconnectedTpl: (label) => `${label} (ยังไม่เชื่อมต่อ)`,
      cloudWarnSingleTpl: (label) => `ยังไม่ได้เชื่อมต่อ ${label} — กดปุ่มด้านล่างเพื่อผูกคลาวด์ของคุณบนเว็บก่อนสร้างงานครับ`,
      cloudWarnNone: 'Zentalo ส่งรูปตรงเข้า Google Drive หรือ Dropbox ของคุณเอง (ไม่เก็บไฟล์บนเซิร์ฟเวอร์กลาง) กรุณาเชื่อมต่อคลาวด์บนเว็บก่อนสร้างงานครับ',
      btnConnectCloudWeb: 'เชื่อมต่อคลาวด์บนเว็บ',
      toastOpenedCloudConnect: 'เปิดหน้าเว็บเชื่อมต่อคลาวด์แล้ว (เมื่อเชื่อมต่อเสร็จ แอปจะอัปเดตให้อัตโนมัติ)',
      mdlCloudTitle: 'เชื่อมต่อคลาวด์ก่อนเริ่มงาน',
      mdlCloudDesc: 'Zentalo ส่งรูปเข้า Google Drive หรือ Dropbox ของคุณเอง เชื่อมต่อบนเว็บครั้งเดียว แล้วกลับมากดรีเฟรชที่นี่',
      btnRefreshCloud: 'รีเฟรชสถานะ',
      toastCloudConnectedOk: 'พบการเชื่อมต่อคลาวด์แล้ว พร้อมสร้างงานและอัปโหลดได้ทันที!',
      toastCloudStillUnlinked: 'ยังไม่พบการเชื่อมต่อ Google Drive หรือ Dropbox ในบัญชีนี้ครับ',
      btnCreateNow: 'สร้างเลย',
      toastCreatedAlbumTpl: (t) => `สร้างงาน "${t}" พร้อมใช้งานแล้ว!`,
      // camera FTP modal
      mdlFtpTitle: 'ตั้งค่ากล้อง Wi-Fi (FTP)',
      mdlFtpDesc: 'กรอกค่าด้านล่างในเมนู FTP ของกล้อง โดยให้กล้องและคอมพิวเตอร์อยู่ใน Wi-Fi วงเดียวกัน',
      ftpWifiWarn: 'ยังไม่พบ Wi-Fi ในวง LAN (IP: 127.0.0.1) กรุณาเชื่อมต่อ Wi-Fi หรือเปิด Hotspot เดียวกับกล้องก่อนครับ',
      ftpPasvOn: 'เปิด (ON)',
      btnCopyShort: 'คัดลอก',
      btnClose: 'ปิด',
      btnCopyAllFtp: 'คัดลอกทั้งหมด',
    },
    en: {
      // top bar, banners and update
      navHomeTitle: 'Back to home',
      navHubTip: 'Home (⌘1 / Ctrl+1)',
      navGalTip: 'Client gallery delivery (⌘2 / Ctrl+2)',
      navQrTip: 'Live event QR (⌘3 / Ctrl+3)',
      navHub: 'Home',
      navGallery: 'Gallery',
      navQr: 'Live QR',
      btnStopWatch: 'Stop',
      btnClearFrame: 'Clear frame',
      toastWatchStopped: 'Stopped watching folder',
      bannerOfflineTpl: (n) => `Connection paused — ${n} photo(s) safely queued offline and will resume automatically`,
      bannerAuthExpired: 'Session expired. Please sign in again.',
      bannerNoTargetRoom: 'Camera sent a photo but no event room is selected — pick or create an event room first',
      btnGoQrRoom: 'Select Room →',
      btnRelogin: 'Sign In Again',
      btnSwitchAccount: 'Switch account',
      themeToggleTitle: 'Switch day / night theme',
      themeDay: 'Day',
      themeNight: 'Night',
      btnUpdateNow: 'Update now',
      updateBannerTpl: (v) => `New version v${v} ready to install (SHA-256 Verified)`,
      updatingChecking: 'Downloading & verifying SHA-256...',
      updatingRestarting: 'Installing & restarting app...',
      updateRetry: 'Retry Update',
      updateFailed: 'Update failed',
      toastUpToDateTpl: (v) => `You are already on the latest version (v${v})`,
      // sign-in
      loginTitle: 'Sign in to Zentalo',
      loginSubtitle: 'Connect your studio account to deliver photos to live online albums.',
      btnGoogle: 'Continue with Google',
      btnLine: 'Continue with LINE',
      btnMagicEmail: 'Email me a one-click sign-in link',
      phMagicEmail: 'Your studio account email',
      btnSendMagic: 'Send link',
      btnSendingMagic: 'Sending secure link...',
      magicHint: 'No password needed — click the link in the email once and this app signs in by itself.',
      magicWaitTitle: 'Check your email inbox',
      magicWaitSubTpl: (em) => `If ${em} is registered, a 1-click sign-in link has been sent — open it on desktop or phone and click once to unlock this app automatically.`,
      errMagicNotFound: 'No account uses this email address — sign up free with the button below.',
      errMagicCooldown: 'Link already sent recently. Please check your inbox/spam folder or wait a moment.',
      legalConsentPrefix: 'By signing in you agree to the',
      legalTerms: 'Terms of Service',
      legalAnd: 'and',
      legalPrivacy: 'Privacy Policy',
      waitTitle: 'Browser window opened',
      waitSub: 'Once you sign in or sign up in your browser, this app will unlock automatically.',
      btnReopenWeb: 'Reopen browser',
      btnCancel: 'Cancel',
      noAccountPrompt: 'New to Zentalo?',
      btnRegisterFree: 'Sign up free',
      toggleEmailShow: 'Sign in with Email / Password ▾',
      toggleEmailHide: 'Hide Email / Password ▴',
      phLoginId: 'Email or phone number',
      phPassword: 'Password',
      btnSignIn: 'Sign in',
      btnForgotPw: 'Forgot password?',
      errNetwork: 'Cannot reach server. Please check your internet connection.',
      errInvalidLogin: 'Incorrect email/phone or password.',
      toastLoginOk: 'Signed in! Choose a workflow below to get started.',
      // hub
      hubHeading: 'How are you delivering today?',
      hubSub: 'Pick a workflow — switch any time from the top bar.',
      cardGalBadge: 'After the event',
      cardGalTag: 'Client delivery',
      cardGalTitle: 'Client Gallery Upload',
      cardGalDesc: 'Pick or drop a folder of finished photos; the album is created and uploaded for you, with a link for your client.',
      cardGalCta: 'Start delivery',
      cardQrBadge: 'During the event',
      cardQrTag: 'Live event',
      cardQrTitle: 'Instant Event QR',
      cardQrDesc: 'Photos from your Wi-Fi camera or a watched folder go live at once; guests scan the QR to see them.',
      cardQrCta: 'Open live room',
      hubEngineReady: 'Engine ready · AES-256 encrypted vault',
      hubWatchingTpl: (name, u) => `Watching "${name}" · ${u} photo(s) delivered`,
      hubUploadingTpl: (p, u) => `Uploading in background · ${p} remaining (${u} done)`,
      btnJumpActive: 'Go to active task →',
      btnGuidesHelp: 'Guides & help',
      btnCheckUpdateNow: 'Check for updates',
      // gallery
      galStep1: '1. Destination album',
      galStep2: '2. Choose photos',
      optAutoFolderAlbum: 'Auto-create new album from folder name',
      optExistingPrefix: 'Existing: ',
      btnNewCustomAlbum: '+ New album',
      galResize2KLabel: 'Resize to 2K (faster)',
      galDropHeading: 'Drop a photo folder here',
      galDropSub: 'JPEG, PNG and WebP — subfolders included',
      btnPickFolder: 'Choose folder',
      btnPickingFolder: 'Opening folder picker...',
      btnPickFiles: 'Choose files',
      galReadyStatus: 'Ready to upload — choose a folder or drop one above',
      galUploadingTpl: (p, u) => `Uploading photos... (${p} remaining · ${u} completed)`,
      galDoneTpl: (u) => `Uploaded all ${u} photos! Click Copy Client Link on the right to share.`,
      galOfflineSafeNote: 'Offline-resilient queue resumes automatically if Wi-Fi drops',
      galActiveAlbumTpl: (title) => `Target album: "${title}" · Offline-safe auto-resume`,
      btnOpenAlbumWeb: 'Open album on web',
      btnCopyClientLink: 'Copy client link',
      toastPickFolderFirst: 'Please choose a photo folder to create an album first.',
      toastCopiedClientLink: 'Client gallery link copied to clipboard!',
      toastQueuedFolderTpl: (n) => `Queued ${n} photos for automatic upload!`,
      toastQueuedFilesTpl: (n) => `Added ${n} photos to upload queue`,
      toastNoPhotosEmpty: 'No JPEG/PNG/WebP photos found in the selected folder.',
      toastNoPhotosRawTpl: (r) => `No JPEG/PNG found (${r} RAW files detected — please export to JPEG first).`,
      defaultNewAlbumTitle: 'New Client Gallery',
      // live event QR
      qrStep1: '1. Event room',
      optNoLiveEventYet: 'No event room yet — click + New Event →',
      btnNewLiveEvent: '+ New Event',
      qrStep2Best: '2. Best: watch a folder',
      watchIdleText: 'Choose Auto-Watch Folder',
      watchActiveTpl: (name) => `Watching folder: "${name}"`,
      qrWatchDesc: 'New photos that your editing or tethering tool saves here are sent live automatically.',
      qrStep2Ftp: '2. Or: Wi-Fi camera (FTP)',
      ftpIdleText: 'View Camera Wi-Fi FTP Setup',
      ftpActiveTpl: (ip, port) => `Camera Wi-Fi: ${ip}:${port}`,
      qrFtpDesc: 'Set your camera to send over FTP to this computer; photos go live as you shoot.',
      qrRecentHeading: 'Recent photos',
      queueSendingTpl: (p) => `Streaming: ${p} photos`,
      queueSentAllTpl: (u) => `All synced (${u} photos)`,
      qrEmptyFeed: 'No photos yet — photos from your camera or folder appear here.',
      photoLiveDone: 'Delivered ✓',
      photoSending: 'Sending...',
      qrResize2048Label: 'Resize to 2048px',
      btnPickFrame: 'Choose PNG frame',
      noFrameLabel: 'No frame',
      frameActiveTpl: (n) => `Frame: ${n}`,
      qrStep3: '3. Guests scan',
      qrDefaultTitle: 'Instant Event QR Code',
      qrCreateFirstHint: 'Click + New Event on the left',
      btnOpenProjector: 'Open projector wall',
      btnCopyQrLink: 'Copy QR link',
      btnOpenGuestWeb: 'Open guest gallery',
      defaultLiveTitle: 'Instant Event Room',
      toastWatchStarted: 'Watching folder! New photos will deliver automatically.',
      toastCopiedFtp: 'Camera FTP settings copied to clipboard.',
      toastCopiedField: 'Copied to clipboard!',
      toastFrameSetTpl: (n) => `Active PNG frame: ${n}`,
      toastFrameCleared: 'Event frame cleared',
      toastCopiedQr: 'Event QR link copied to clipboard!',
      // create-album and cloud-connection modals
      mdlCreateTitle: 'Create a new album',
      phAlbumTitle: "Album title, e.g. Anna & Ben's Wedding",
      lblCloudStorage: 'Cloud storage',
      optGdrive: 'Google Drive',
      optDropbox: 'Dropbox',
      optCloudConnectedTpl: (label, email) => (email ? `${label} (✓ ${email})` : `${label} (✓ Connected)`),
      optCloudDisconnectedTpl: (label) => `${label} (Not connected)`,
      cloudWarnSingleTpl: (label) => `${label} is not connected yet — connect your cloud account on the web before creating an album.`,
      cloudWarnNone: 'Zentalo delivers photos directly to your own Google Drive or Dropbox (zero middleman cloud storage). Please connect your cloud on the web first.',
      btnConnectCloudWeb: 'Connect cloud on the web',
      toastOpenedCloudConnect: 'Opened cloud connection page (this app will sync automatically once connected)',
      mdlCloudTitle: 'Connect your cloud storage',
      mdlCloudDesc: 'Zentalo delivers photos into your own Google Drive or Dropbox. Connect once on the web, then come back and refresh here.',
      btnRefreshCloud: 'Refresh status',
      toastCloudConnectedOk: 'Cloud storage connected! Ready to create albums and upload.',
      toastCloudStillUnlinked: 'No connected Google Drive or Dropbox found yet.',
      btnCreateNow: 'Create now',
      toastCreatedAlbumTpl: (t) => `Created "${t}"!`,
      // camera FTP modal
      mdlFtpTitle: 'Camera Wi-Fi FTP setup',
      mdlFtpDesc: "Enter these values in your camera's FTP menu, with the camera and this computer on the same Wi-Fi.",
      ftpWifiWarn: 'No LAN Wi-Fi IP detected (127.0.0.1). Please connect your computer and camera to the same Wi-Fi or Hotspot first.',
      ftpPasvOn: 'On',
      btnCopyShort: 'Copy',
      btnClose: 'Close',
      btnCopyAllFtp: 'Copy all',
    },
  };

  let curLang = 'th';
  let curTheme = 'light';

  // A key missing in English falls back to Thai, then to its own name, so a
  // gap in a table shows up as readable text rather than "undefined".
  function t(key) {
    const table = I18N[curLang] || I18N.th;
    if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
    if (Object.prototype.hasOwnProperty.call(I18N.th, key)) return I18N.th[key];
    return key;
  }

  // Applies a template key to its values; a plain entry is returned as it is.
  function tf(key, ...values) {
    const entry = t(key);
    return typeof entry === 'function' ? entry(...values) : entry;
  }

  // ---------------------------------------------------------------- state

  const query = new URLSearchParams(window.location.search);
  const TOKEN = query.get('t') || '';
  const IS_MAC_NATIVE = query.get('native') === 'macos';

  const appState = {
    version: PAGE_VERSION,
    authenticated: false,
    studioName: '',
    albums: [],
    cloudLoaded: false,
    cloud: { gdrive: { connected: false, email: '' }, dropbox: { connected: false, email: '' } },
    selectedGalAlbumId: '__AUTO__',
    selectedQrAlbumId: '',
    lastAuthUrl: '',
    ftpIp: '127.0.0.1',
    ftpPort: 2125,
    ftpPass: '',
    watchFolder: '',
    frameName: '',
    queuePending: 0,
    uploadedTotal: 0,
    lastErrorCode: '',
    recentPhotos: [],
    pendingUpdate: null,
  };

  let pairPollTimer = 0; // the sign-in flows keep their pairing poll here
  let createModalTarget = 'gallery';
  let lastFocusRefreshAt = 0;
  let toastTimer = 0;

  const $ = (id) => document.getElementById(id);
  const show = (el, on) => el && el.classList.toggle('hidden', !on);
  const isShown = (el) => !!el && !el.classList.contains('hidden');

  function storageGet(key) {
    try { return window.localStorage.getItem(key); } catch (_) { return null; }
  }
  function storageSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (_) { /* private mode or quota: the engine keeps the preference */ }
  }

  // ---------------------------------------------------------------- engine API

  // Resolves to the parsed answer whatever the HTTP status (refusals carry their
  // own ok/error/code); rejects when the request fails or the body is not JSON,
  // and each caller decides what that means.
  async function api(path, opts = {}) {
    const headers = Object.assign({ 'X-ZN-Token': TOKEN }, opts.headers || {});
    const init = { method: opts.method || 'GET', headers, cache: 'no-store' };
    if (opts.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(opts.json);
    } else if (opts.body !== undefined) {
      init.body = opts.body;
    }
    const res = await fetch(path, init);
    const parsed = await res.json();
    const answer = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
    answer._httpStatus = res.status;
    return answer;
  }

  const postJSON = (path, body) => api(path, { method: 'POST', json: body || {} });

  function openExternal(url) {
    if (url) postJSON('/api/desktop/open-url', { url }).catch(() => {});
  }

  function persistPrefsToEngine() {
    postJSON('/api/desktop/prefs', { lang: curLang, theme: curTheme }).catch(() => {});
  }

  // ---------------------------------------------------------------- native host

  const nativePending = new Map();
  let nativeReqCounter = 1;

  function nativeHandler() {
    try {
      const handlers = window.webkit && window.webkit.messageHandlers;
      return (handlers && handlers.znNative) || null;
    } catch (_) {
      return null;
    }
  }

  function postNativeMsg(message) {
    try {
      const handler = nativeHandler();
      if (!handler) return false;
      handler.postMessage(String(message));
      return true;
    } catch (_) {
      return false;
    }
  }

  // Returns undefined outside a macOS host so the caller lets the engine show
  // its own picker; otherwise a promise of the chosen path ("" = cancelled).
  function requestMacNativeSheet(kind) {
    if (!IS_MAC_NATIVE || !nativeHandler()) return undefined;
    const reqId = String(nativeReqCounter++);
    return new Promise((resolve) => {
      nativePending.set(reqId, resolve);
      if (!postNativeMsg(kind + ':' + reqId)) {
        nativePending.delete(reqId);
        resolve('');
      }
    });
  }

  window.__znNativePickDone = function (record) {
    if (!record || record.reqId === undefined || record.reqId === null) return;
    const reqId = String(record.reqId);
    const resolve = nativePending.get(reqId);
    if (!resolve) return;
    nativePending.delete(reqId);
    resolve(typeof record.path === 'string' ? record.path : '');
  };

  // ---------------------------------------------------------------- theme and language

  const SVG_NS = 'http://www.w3.org/2000/svg';
  // Our own constant icon shapes, built through the DOM.
  const ICONS = {
    sun: [['circle', { cx: 12, cy: 12, r: 4 }], ['path', { d: 'M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4' }]],
    moon: [['path', { d: 'M20.5 14.5A8.5 8.5 0 0 1 9.5 3.5a8.5 8.5 0 1 0 11 11z' }]],
  };
  function icon(name, size) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'ic ' + name);
    svg.setAttribute('width', String(size));
    svg.setAttribute('height', String(size));
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    for (const [tag, attrs] of ICONS[name]) {
      const el = document.createElementNS(SVG_NS, tag);
      for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
      svg.appendChild(el);
    }
    return svg;
  }

  function applyTheme() {
    document.documentElement.setAttribute('data-theme', curTheme);
    $('themeIconWrap').replaceChildren(icon(curTheme === 'dark' ? 'moon' : 'sun', 14));
    $('themeLabelText').textContent = t(curTheme === 'dark' ? 'themeNight' : 'themeDay');
    postNativeMsg('theme:' + curTheme);
  }

  function toggleTheme() {
    curTheme = curTheme === 'dark' ? 'light' : 'dark';
    storageSet(LS_THEME, curTheme);
    applyTheme();
    persistPrefsToEngine();
  }

  function applyLanguage(lang, save = true) {
    curLang = lang === 'en' ? 'en' : 'th';
    document.documentElement.setAttribute('lang', curLang);
    storageSet(LS_LANG, curLang);
    document.querySelectorAll('#langSwitch .seg-btn').forEach((b) => {
      b.classList.toggle('active', b.getAttribute('data-lang') === curLang);
    });
    // Templates need values, so an attribute that names one is left as it is.
    document.querySelectorAll('[data-i18n]').forEach((el) => {
      const entry = t(el.getAttribute('data-i18n'));
      if (typeof entry === 'string') el.textContent = entry;
    });
    document.querySelectorAll('[data-i18n-ph]').forEach((el) => {
      const entry = t(el.getAttribute('data-i18n-ph'));
      if (typeof entry === 'string') el.setAttribute('placeholder', entry);
    });
    document.querySelectorAll('[data-i18n-title]').forEach((el) => {
      const entry = t(el.getAttribute('data-i18n-title'));
      if (typeof entry === 'string') el.setAttribute('title', entry);
    });
    applyTheme();
    setEmailToggleLabel();
    renderWaitBoxTexts();
    renderAlbumSelectors();
    renderCloudProviderOptions();
    renderDynamicStateLabels();
    postNativeMsg('lang:' + curLang);
    if (save) persistPrefsToEngine();
  }

  // ---------------------------------------------------------------- screens

  function showScreen(name) {
    if (!SCREENS.includes(name)) return;
    for (const s of SCREENS) $(SCREEN_IDS[s]).classList.toggle('active', s === name);
    const signedInChrome = name !== 'login';
    show($('modeSwitch'), signedInChrome);
    show($('logoutBtn'), signedInChrome);
    show($('studioNamePill'), signedInChrome);
    document.querySelectorAll('#modeSwitch .sw-btn').forEach((b) => {
      b.classList.toggle('active', b.getAttribute('data-screen') === name);
    });
    if (name === 'qr') renderCurrentQr();
    renderDynamicStateLabels();
  }

  function closeAllModals() {
    document.querySelectorAll('.modal-backdrop').forEach((m) => m.classList.add('hidden'));
  }

  function setStudioName(name) {
    appState.studioName = name || '';
    $('studioNameText').textContent = name || 'Zentalo';
  }

  // ---------------------------------------------------------------- toast and clipboard

  function toast(message) {
    const el = $('toastEl');
    el.textContent = message == null ? '' : String(message);
    el.classList.remove('hidden');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => el.classList.add('hidden'), TOAST_MS);
  }

  // Three means, because each fails somewhere: the async clipboard needs a
  // secure context and focus, execCommand is gone from some web views, and the
  // engine's copy goes through the operating system.
  async function copyTextSafe(text) {
    const value = text == null ? '' : String(text);
    if (!value) return false;
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        await navigator.clipboard.writeText(value);
        return true;
      }
    } catch (_) { /* fall through to the next means */ }
    try {
      const area = document.createElement('textarea');
      area.value = value;
      area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;pointer-events:none;';
      document.body.appendChild(area);
      area.focus();
      area.select();
      let copied = false;
      try { copied = document.execCommand('copy'); } finally { area.remove(); }
      if (copied) return true;
    } catch (_) { /* fall through to the engine */ }
    try {
      const answer = await postJSON('/api/desktop/copy-text', { text: value });
      return answer.ok === true;
    } catch (_) {
      return false;
    }
  }

  // ---------------------------------------------------------------- state poll

  // The last non-empty part of a path written with either separator.
  function folderBaseName(path) {
    const parts = String(path || '').split(/[\\/]/).filter((p) => p !== '');
    return parts.length ? parts[parts.length - 1] : String(path || '');
  }

  async function pollEngineState() {
    let s;
    try {
      s = await api('/api/desktop/state');
    } catch (_) {
      return;
    }
    if (!s || s.ok !== true) return;

    if (s.version) {
      appState.version = String(s.version);
      $('appVerTag').textContent = 'v' + appState.version;
    }
    appState.queuePending = Number(s.queuePending) || 0;
    appState.uploadedTotal = Number(s.uploadedTotal) || 0;
    appState.lastErrorCode = s.lastErrorCode ? String(s.lastErrorCode) : '';
    appState.watchFolder = s.watchFolder ? String(s.watchFolder) : '';
    appState.frameName = s.frameName ? String(s.frameName) : '';

    const ftpPort = Number(s.ftpPort) || 0;
    if (s.ftpIp && ftpPort) {
      appState.ftpIp = String(s.ftpIp);
      appState.ftpPort = ftpPort;
      appState.ftpPass = s.ftpPass ? String(s.ftpPass) : '';
      $('mdlFtpIp').textContent = appState.ftpIp;
      $('mdlFtpPort').textContent = String(appState.ftpPort);
      $('mdlFtpPass').textContent = appState.ftpPass || '-';
    }

    const watching = appState.watchFolder !== '';
    $('watchDot').className = watching ? 'dot green pulse' : 'dot';
    $('btnWatchFolder').classList.toggle('active-watch', watching);

    // An empty list keeps what is shown: the engine's list empties on restart,
    // and the photographer still wants to see what went out last.
    if (Array.isArray(s.recentPhotos) && s.recentPhotos.length > 0) {
      appState.recentPhotos = s.recentPhotos;
      const chips = s.recentPhotos.slice(0, 5).map((p) => {
        const chip = document.createElement('span');
        chip.className = 'file-chip';
        const name = document.createElement('span');
        name.className = 'chip-name';
        name.textContent = String((p && p.fileName) || '');
        chip.append(name, ' ' + (p && p.status === 'done' ? '✓' : '…'));
        return chip;
      });
      $('galRecentPills').replaceChildren(...chips);
    }

    renderDynamicStateLabels();
  }

  function renderHealthBanner(pending) {
    const banner = $('engineHealthBanner');
    const action = $('btnHealthAction');
    const code = appState.lastErrorCode;
    let text = '';
    let actionKey = '';
    let onAction = null;
    if (code === 'OFFLINE' && pending > 0) {
      text = tf('bannerOfflineTpl', pending);
    } else if (code === 'AUTH_EXPIRED') {
      text = t('bannerAuthExpired');
      actionKey = 'btnRelogin';
      onAction = () => $('logoutBtn').click();
    } else if (code === 'NO_TARGET_ROOM') {
      text = t('bannerNoTargetRoom');
      actionKey = 'btnGoQrRoom';
      onAction = () => showScreen('qr');
    }
    show(banner, text !== '');
    $('engineHealthText').textContent = text;
    // Replaced on every render so the button always does what its text says.
    action.onclick = onAction;
    action.textContent = actionKey ? t(actionKey) : '';
    show(action, !!actionKey);
  }

  function renderDynamicStateLabels() {
    const P = appState.queuePending;
    const U = appState.uploadedTotal;

    $('queueCountText').textContent = P > 0 ? tf('queueSendingTpl', P) : tf('queueSentAllTpl', U);

    const hasFtp = !!appState.ftpIp && !!appState.ftpPort;
    $('ftpInfoText').textContent = hasFtp ? tf('ftpActiveTpl', appState.ftpIp, appState.ftpPort) : t('ftpIdleText');
    show($('ftpWifiWarn'), !(appState.ftpIp !== '' && appState.ftpIp !== '127.0.0.1'));

    const watching = appState.watchFolder !== '';
    const base = watching ? folderBaseName(appState.watchFolder) : '';
    $('watchText').textContent = watching ? tf('watchActiveTpl', base) : t('watchIdleText');
    show($('btnStopWatch'), watching);

    const hasFrame = appState.frameName !== '';
    $('frameNameText').textContent = hasFrame ? tf('frameActiveTpl', appState.frameName) : t('noFrameLabel');
    show($('btnClearFramePng'), hasFrame);

    const hubDot = $('hubLiveDot');
    const hubText = $('hubLiveStatusText');
    const jump = $('btnHubJumpActive');
    if (watching) {
      hubDot.className = 'dot green pulse';
      hubText.textContent = tf('hubWatchingTpl', base, U);
      jump.onclick = () => showScreen('qr');
      show(jump, true);
    } else if (P > 0) {
      hubDot.className = 'dot amber';
      hubText.textContent = tf('hubUploadingTpl', P, U);
      jump.onclick = () => showScreen('gallery');
      show(jump, true);
    } else {
      hubDot.className = 'dot green';
      hubText.textContent = t('hubEngineReady');
      jump.onclick = null;
      show(jump, false);
    }

    const title = $('galProgressTitle');
    const track = $('galProgTrack');
    const fill = $('galProgFill');
    const galDot = $('galStateDot');
    if (P > 0) {
      title.textContent = tf('galUploadingTpl', P, U);
      show(track, true);
      // A floor of 6 % keeps the bar visibly moving at the start of a big batch.
      fill.style.width = Math.max(6, Math.round((U / (P + U)) * 100)) + '%';
      galDot.className = 'dot amber';
    } else if (U > 0) {
      title.textContent = tf('galDoneTpl', U);
      show(track, true);
      fill.style.width = '100%';
      galDot.className = 'dot green';
    } else {
      title.textContent = t('galReadyStatus');
      show(track, false);
      galDot.className = 'dot';
    }

    const galAlbum = getSelectedAlbum('gallery');
    $('galActiveAlbumLine').textContent = galAlbum
      ? tf('galActiveAlbumTpl', galAlbum.title || galAlbum.albumSlug || '')
      : t('galOfflineSafeNote');

    renderHealthBanner(P);

    if (appState.pendingUpdate) {
      $('updateBannerText').textContent = tf('updateBannerTpl', appState.pendingUpdate.latestVersion || '');
    }

    if (appState.recentPhotos.length > 0) {
      const tiles = appState.recentPhotos.slice(0, 6).map((p) => {
        const done = !!p && p.status === 'done';
        const tile = document.createElement('div');
        tile.className = done ? 'feed-tile done' : 'feed-tile';
        const status = document.createElement('span');
        status.className = 'tile-status';
        status.textContent = t(done ? 'photoLiveDone' : 'photoSending');
        const name = document.createElement('span');
        name.className = 'tile-name';
        name.textContent = String((p && p.fileName) || '');
        tile.append(status, name);
        return tile;
      });
      $('qrFeedGrid').replaceChildren(...tiles);
    }
  }

  // ---------------------------------------------------------------- sign-in screen and switch account

  function setEmailToggleLabel() {
    const open = isShown($('emailAuthCollapse'));
    $('btnToggleEmailLogin').textContent = t(open ? 'toggleEmailHide' : 'toggleEmailShow');
  }

  function emptyFeedPlaceholder() {
    const el = document.createElement('div');
    el.className = 'empty-feed';
    el.setAttribute('data-i18n', 'qrEmptyFeed');
    el.textContent = t('qrEmptyFeed');
    return el;
  }

  async function switchAccount() {
    try {
      await postJSON('/api/desktop/logout', {});
    } catch (_) {
      return; // the engine still holds the session, so the page stays signed in
    }
    appState.authenticated = false;
    appState.studioName = '';
    appState.albums = [];
    appState.cloudLoaded = false;
    appState.cloud = { gdrive: { connected: false, email: '' }, dropbox: { connected: false, email: '' } };
    appState.recentPhotos = [];
    appState.uploadedTotal = 0;
    appState.queuePending = 0;
    appState.watchFolder = '';
    renderCloudProviderOptions();
    $('galRecentPills').replaceChildren();
    $('qrFeedGrid').replaceChildren(emptyFeedPlaceholder());
    showScreen('login');
  }

  // ---------------------------------------------------------------- albums

  function findAlbum(id) {
    return appState.albums.find((a) => a && String(a.id) === id) || null;
  }

  function getSelectedAlbum(screen) {
    const albums = appState.albums;
    if (!albums.length) return null;
    if (screen === 'gallery') {
      if (appState.selectedGalAlbumId === '__AUTO__') return albums[0];
      return findAlbum(appState.selectedGalAlbumId) || albums[0];
    }
    return findAlbum(appState.selectedQrAlbumId) || albums[0];
  }

  function getPreferredCloudProvider() {
    if (appState.cloud.gdrive.connected) return 'gdrive';
    if (appState.cloud.dropbox.connected) return 'dropbox';
    return 'gdrive';
  }

  function option(value, label) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = label;
    return o;
  }

  function renderAlbumSelectors() {
    const albums = appState.albums;
    const gal = $('galAlbumSelect');
    const galOptions = [option('__AUTO__', t('optAutoFolderAlbum'))];
    for (const a of albums) galOptions.push(option(String(a.id), t('optExistingPrefix') + (a.title || a.albumSlug || '')));
    gal.replaceChildren(...galOptions);
    if (!findAlbum(appState.selectedGalAlbumId)) appState.selectedGalAlbumId = '__AUTO__';
    gal.value = appState.selectedGalAlbumId;

    const qr = $('qrAlbumSelect');
    if (!albums.length) {
      qr.replaceChildren(option('', t('optNoLiveEventYet')));
      appState.selectedQrAlbumId = '';
    } else {
      qr.replaceChildren(...albums.map((a) => option(String(a.id), a.title || a.albumSlug || String(a.id))));
      if (!findAlbum(appState.selectedQrAlbumId)) appState.selectedQrAlbumId = String(albums[0].id);
    }
    qr.value = appState.selectedQrAlbumId;
    renderCurrentQr();
  }

  const PROVIDER_NAMES = { gdrive: 'Google Drive', dropbox: 'Dropbox' };

  function renderCloudProviderOptions() {
    const select = $('newAlbumProviderSelect');
    const { gdrive, dropbox } = appState.cloud;
    for (const o of select.options) {
      const p = o.value === 'dropbox' ? 'dropbox' : 'gdrive';
      const c = appState.cloud[p];
      if (!appState.cloudLoaded) o.textContent = t(p === 'dropbox' ? 'optDropbox' : 'optGdrive');
      else o.textContent = c.connected ? tf('optCloudConnectedTpl', PROVIDER_NAMES[p], c.email) : tf('optCloudDisconnectedTpl', PROVIDER_NAMES[p]);
    }
    let choice = select.value === 'dropbox' ? 'dropbox' : 'gdrive';
    if (choice === 'gdrive' && !gdrive.connected && dropbox.connected) choice = 'dropbox';
    else if (choice === 'dropbox' && !dropbox.connected && gdrive.connected) choice = 'gdrive';
    select.value = choice;
    syncCreateModalCloudNotice();
  }

  function syncCreateModalCloudNotice() {
    const choice = $('newAlbumProviderSelect').value === 'dropbox' ? 'dropbox' : 'gdrive';
    const { gdrive, dropbox } = appState.cloud;
    const notice = $('cloudConnectNotice');
    if (!appState.cloudLoaded || appState.cloud[choice].connected) {
      show(notice, false);
      return;
    }
    $('cloudConnectNoticeText').textContent = !gdrive.connected && !dropbox.connected
      ? t('cloudWarnNone')
      : tf('cloudWarnSingleTpl', PROVIDER_NAMES[choice]);
    show(notice, true);
  }

  function readConnection(rec) {
    const r = rec && typeof rec === 'object' ? rec : {};
    return { connected: r.connected === true, email: String(r.email || r.name || '').trim() };
  }

  // The camera's room is whatever set-target reached the engine last, and the
  // engine answers requests side by side: sent one after another, a refresh's
  // re-statement of the old room can never land after the choice of a new one.
  let targetChain = Promise.resolve();
  function sendSetTarget(body) {
    const sent = targetChain.then(() => postJSON('/api/desktop/set-target', body));
    targetChain = sent.catch(() => {});
    return sent;
  }

  async function refreshCloudAlbums() {
    let s;
    try {
      s = await api('/api/desktop/status');
    } catch (_) {
      return;
    }
    if (!s || s.ok !== true) return;
    appState.albums = Array.isArray(s.albums) ? s.albums.filter((a) => a && typeof a === 'object') : [];
    if (s.studioName) setStudioName(String(s.studioName));
    const conn = (s.cloud && typeof s.cloud === 'object' && s.cloud) || (s.connections && typeof s.connections === 'object' && s.connections);
    if (conn) {
      appState.cloudLoaded = true;
      appState.cloud = { gdrive: readConnection(conn.gdrive), dropbox: readConnection(conn.dropbox) };
      renderCloudProviderOptions();
    }
    renderAlbumSelectors();
    // The destination line must not name an album the list no longer has.
    renderDynamicStateLabels();
    if (appState.selectedQrAlbumId) {
      sendSetTarget({ albumId: appState.selectedQrAlbumId }).catch(() => {});
    }
  }

  function openCreateModal(target) {
    createModalTarget = target === 'qr' ? 'qr' : 'gallery';
    $('newAlbumTitleInput').value = '';
    renderCloudProviderOptions();
    show($('newAlbumModal'), true);
    setTimeout(() => $('newAlbumTitleInput').focus(), 40);
  }

  // ---------------------------------------------------------------- live event QR and update

  async function checkAutoUpdate(report) {
    let r;
    try {
      r = await api('/api/desktop/check-update');
    } catch (_) {
      if (report) toast(t('errNetwork'));
      return;
    }
    if (r.currentVersion) {
      appState.version = String(r.currentVersion);
      $('appVerTag').textContent = 'v' + appState.version;
    }
    if (r.ok === true && r.updateAvailable === true && r.downloadUrl && r.sha256) {
      appState.pendingUpdate = r;
      $('updateBannerText').textContent = tf('updateBannerTpl', r.latestVersion || '');
      show($('updateBanner'), true);
    } else if (report) {
      toast(tf('toastUpToDateTpl', appState.version));
    }
  }

  // ---------------------------------------------------------------- sign-in flows

  const PAIR_POLL_MS = 1000;
  const PAIR_POLL_LIMIT_MS = 10 * 60 * 1000;
  // What the wait box says, kept so that a language switch can rewrite it.
  let waitBoxTexts = { titleKey: 'waitTitle', subKey: 'waitSub', email: '' };

  function showLoginError(message) {
    const el = $('loginErrMsg');
    el.textContent = message;
    show(el, true);
  }

  function hideLoginError() {
    show($('loginErrMsg'), false);
  }

  // A label that follows the language: the dictionary key goes into data-i18n
  // so that applyLanguage rewrites the label the control shows now.
  function setLabel(el, key) {
    el.setAttribute('data-i18n', key);
    el.textContent = t(key);
  }

  function renderWaitBoxTexts() {
    setLabel($('waitBoxTitle'), waitBoxTexts.titleKey);
    const sub = $('waitBoxSub');
    if (waitBoxTexts.subKey === 'magicWaitSubTpl') {
      sub.removeAttribute('data-i18n');
      sub.textContent = tf('magicWaitSubTpl', waitBoxTexts.email);
    } else {
      setLabel(sub, waitBoxTexts.subKey);
    }
  }

  function openWaitBox(titleKey, subKey, email, withReopen) {
    waitBoxTexts = { titleKey, subKey, email };
    renderWaitBoxTexts();
    show($('btnReopenBrowser'), withReopen);
    show($('waitBrowserBox'), true);
  }

  function stopPairPolling() {
    if (pairPollTimer) clearInterval(pairPollTimer);
    pairPollTimer = 0;
  }

  async function onPairApproved(answer) {
    stopPairPolling();
    show($('waitBrowserBox'), false);
    show($('magicLinkBox'), false);
    $('btnMagicLinkToggle').setAttribute('aria-expanded', 'false');
    appState.authenticated = true;
    setStudioName(answer.studioName ? String(answer.studioName) : '');
    postNativeMsg('focus');
    showScreen('hub');
    await refreshCloudAlbums();
    toast(t('toastLoginOk'));
  }

  // Ticks do not wait for each other: an answer that is slow to come must not
  // hold back the next look. An "approved" answer is always followed, even one
  // that lands after the poll stopped: the engine has stored the key by then.
  function startPairPolling(pairKey, deviceSecret) {
    stopPairPolling();
    const startedAt = Date.now();
    const timer = setInterval(async () => {
      if (Date.now() - startedAt > PAIR_POLL_LIMIT_MS) {
        clearInterval(timer);
        if (pairPollTimer === timer) pairPollTimer = 0;
        show($('waitBrowserBox'), false);
        return;
      }
      let answer;
      try {
        answer = await postJSON('/api/desktop/pair-poll', { code: pairKey, pairToken: pairKey, deviceSecret });
      } catch (_) {
        return;
      }
      if (answer && answer.status === 'approved') await onPairApproved(answer);
    }, PAIR_POLL_MS);
    pairPollTimer = timer;
  }

  async function startWebAuthFlow(provider, mode) {
    hideLoginError();
    let answer;
    try {
      answer = await postJSON('/api/desktop/pair-init', { provider, mode, lang: curLang, theme: curTheme });
    } catch (_) {
      showLoginError(t('errNetwork'));
      return;
    }
    if (answer.ok !== true) {
      showLoginError(answer.error ? String(answer.error) : t('errNetwork'));
      return;
    }
    appState.lastAuthUrl = String(answer.authUrl || answer.pairUrl || '');
    openWaitBox('waitTitle', 'waitSub', '', true);
    startPairPolling(String(answer.pairToken || answer.code || ''), String(answer.deviceSecret || ''));
  }

  function toggleMagicBox() {
    const open = !isShown($('magicLinkBox'));
    show($('magicLinkBox'), open);
    $('btnMagicLinkToggle').setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) setTimeout(() => $('magicEmailInput').focus(), 40);
  }

  async function sendMagicLink(e) {
    e.preventDefault();
    hideLoginError();
    const email = $('magicEmailInput').value.trim();
    if (!email || !email.includes('@')) return;
    const btn = $('btnSendMagicLink');
    btn.disabled = true;
    setLabel(btn, 'btnSendingMagic');
    const done = () => {
      btn.disabled = false;
      setLabel(btn, 'btnSendMagic');
    };
    let answer;
    try {
      answer = await postJSON('/api/desktop/magic-link', { email, lang: curLang, theme: curTheme });
    } catch (_) {
      showLoginError(t('errNetwork'));
      done();
      return;
    }
    if (answer.ok !== true) {
      if (answer.code === 'EMAIL_NOT_FOUND') showLoginError(t('errMagicNotFound'));
      else if (answer.code === 'EMAIL_COOLDOWN') showLoginError(t('errMagicCooldown'));
      else showLoginError(answer.error ? String(answer.error) : t('errNetwork'));
      done();
      return;
    }
    appState.lastAuthUrl = '';
    show($('magicLinkBox'), false);
    $('btnMagicLinkToggle').setAttribute('aria-expanded', 'false');
    openWaitBox('magicWaitTitle', 'magicWaitSubTpl', email, false);
    done();
    startPairPolling(String(answer.pairToken || answer.code || ''), String(answer.deviceSecret || ''));
  }

  function togglePasswordArea() {
    const open = !isShown($('emailAuthCollapse'));
    show($('emailAuthCollapse'), open);
    $('btnToggleEmailLogin').setAttribute('aria-expanded', open ? 'true' : 'false');
    setEmailToggleLabel();
    if (open) setTimeout(() => $('loginIdInput').focus(), 40);
  }

  async function passwordSignIn(e) {
    e.preventDefault();
    hideLoginError();
    // The password goes exactly as typed: spaces can be part of it.
    const body = { loginId: $('loginIdInput').value.trim(), password: $('passwordInput').value };
    let answer;
    try {
      answer = await postJSON('/api/desktop/login', body);
    } catch (_) {
      showLoginError(t('errNetwork'));
      return;
    }
    if (answer.ok !== true) {
      showLoginError(answer.error ? String(answer.error) : t('errInvalidLogin'));
      return;
    }
    appState.authenticated = true;
    setStudioName(answer.studioName ? String(answer.studioName) : '');
    showScreen('hub');
    await refreshCloudAlbums();
    toast(t('toastLoginOk'));
  }

  function wireSignIn() {
    $('btnGoogleLogin').addEventListener('click', () => startWebAuthFlow('google', 'login'));
    $('btnLineLogin').addEventListener('click', () => startWebAuthFlow('line', 'login'));
    $('btnRegisterWeb').addEventListener('click', () => startWebAuthFlow('', 'register'));
    $('btnMagicLinkToggle').addEventListener('click', toggleMagicBox);
    $('magicLinkForm').addEventListener('submit', sendMagicLink);
    $('btnToggleEmailLogin').addEventListener('click', togglePasswordArea);
    $('loginForm').addEventListener('submit', passwordSignIn);
    $('btnCancelWait').addEventListener('click', () => {
      stopPairPolling();
      show($('waitBrowserBox'), false);
    });
    $('btnReopenBrowser').addEventListener('click', () => openExternal(appState.lastAuthUrl));
    $('btnForgotPwWeb').addEventListener('click', () => openExternal(GALLERY_ORIGIN + '/?recover=1'));
    $('btnTermsWeb').addEventListener('click', () => openExternal(SITE_ORIGIN + '/terms.html'));
    $('btnPrivacyWeb').addEventListener('click', () => openExternal(SITE_ORIGIN + '/privacy.html'));
  }

  // ---------------------------------------------------------------- album creation, cloud storage, gallery uploads

  const PHOTO_NAME = /\.(jpe?g|png|webp)$/i;

  function showCloudConnectModal() {
    show($('cloudConnectModal'), true);
  }

  function openWebCloudConnect() {
    openExternal(QR_ORIGIN + '/?live=1');
    toast(t('toastOpenedCloudConnect'));
  }

  function createAlbumRequest(title) {
    return postJSON('/api/desktop/create-album', { title, provider: getPreferredCloudProvider(), allowZnCloudFallback: false });
  }

  function selectGalleryAlbum(id) {
    appState.selectedGalAlbumId = String(id);
    renderAlbumSelectors();
    renderDynamicStateLabels();
  }

  // A second click or Enter while the first request runs would make a second album.
  let creatingAlbum = false;

  async function confirmCreateAlbum() {
    const title = $('newAlbumTitleInput').value.trim();
    if (!title || creatingAlbum) return;
    const provider = $('newAlbumProviderSelect').value === 'dropbox' ? 'dropbox' : 'gdrive';
    let answer;
    creatingAlbum = true;
    try {
      answer = await postJSON('/api/desktop/create-album', { title, provider, allowZnCloudFallback: false });
    } catch (_) {
      return; // the modal stays open, so nothing typed is lost
    } finally {
      creatingAlbum = false;
    }
    if (answer.code === 'CLOUD_NOT_CONNECTED') {
      show($('newAlbumModal'), false);
      showCloudConnectModal();
      return;
    }
    show($('newAlbumModal'), false);
    const album = answer.ok === true && answer.album && typeof answer.album === 'object' ? answer.album : null;
    if (album && album.id) {
      const id = String(album.id);
      // Chosen before the refresh, so that the refresh already states the new room.
      if (createModalTarget === 'qr') appState.selectedQrAlbumId = id;
      await refreshCloudAlbums();
      if (createModalTarget === 'qr') {
        try {
          await sendSetTarget({ albumId: id, resize2K: $('qrResize2K').checked });
        } catch (_) { /* the next album refresh states the room again */ }
      } else {
        appState.selectedGalAlbumId = id;
      }
      renderAlbumSelectors();
      renderDynamicStateLabels();
      toast(tf('toastCreatedAlbumTpl', title));
    } else if (answer.error) {
      toast(String(answer.error));
    }
  }

  async function refreshFromCloudModal() {
    await refreshCloudAlbums();
    if (appState.cloud.gdrive.connected || appState.cloud.dropbox.connected) {
      show($('cloudConnectModal'), false);
      toast(t('toastCloudConnectedOk'));
    } else {
      toast(t('toastCloudStillUnlinked'));
    }
  }

  async function pickGalleryFolder() {
    const btn = $('btnPickGalFolder');
    btn.disabled = true;
    setLabel(btn, 'btnPickingFolder');
    try {
      let folder = '';
      const sheet = requestMacNativeSheet('pickFolder');
      if (sheet) {
        folder = await sheet;
        if (!folder) return;
      }
      const answer = await postJSON('/api/desktop/upload-folder', {
        albumId: appState.selectedGalAlbumId, product: 'gallery', folder, resize2K: $('galResize2K').checked,
      });
      if (answer.code === 'CLOUD_NOT_CONNECTED') {
        showCloudConnectModal();
      } else if (answer.code === 'NO_SUPPORTED_PHOTOS') {
        const raw = Number(answer.rawCount) || 0;
        toast(raw > 0 ? tf('toastNoPhotosRawTpl', raw) : t('toastNoPhotosEmpty'));
      } else if (answer.ok === true) {
        if (answer.albumId) {
          await refreshCloudAlbums();
          selectGalleryAlbum(answer.albumId);
        }
        toast(tf('toastQueuedFolderTpl', Number(answer.queued) || 0));
        pollEngineState();
      } else if (answer.error && !answer.canceled) {
        toast(String(answer.error));
      }
    } catch (_) {
      /* the button comes back below; the engine keeps whatever it queued */
    } finally {
      btn.disabled = false;
      setLabel(btn, 'btnPickFolder');
    }
  }

  function uploadOne(albumId, file) {
    const form = new FormData();
    form.append('albumId', albumId);
    form.append('product', 'gallery');
    form.append('resize2K', $('galResize2K').checked ? '1' : '0');
    form.append('file', file, file.name);
    return api('/api/desktop/upload-multipart', { method: 'POST', body: form });
  }

  async function uploadBrowserFiles(files, suggestedTitle) {
    const photos = Array.from(files || []).filter((f) => f && PHOTO_NAME.test(f.name || ''));
    if (!photos.length) {
      toast(t('toastNoPhotosEmpty'));
      return;
    }
    let albumId = appState.selectedGalAlbumId;
    if (!albumId || albumId === '__AUTO__') {
      let answer;
      try {
        answer = await createAlbumRequest(suggestedTitle || t('defaultNewAlbumTitle'));
      } catch (_) {
        return;
      }
      if (answer.code === 'CLOUD_NOT_CONNECTED') {
        showCloudConnectModal();
        return;
      }
      if (!(answer.ok === true && answer.album && answer.album.id)) {
        if (answer.error) toast(String(answer.error));
        return;
      }
      albumId = String(answer.album.id);
      await refreshCloudAlbums();
      selectGalleryAlbum(albumId);
    }
    // One at a time: the engine stages each photo to disk before it answers,
    // and a failure part way stops the batch where it is.
    let accepted = 0;
    for (const file of photos) {
      let answer;
      try {
        answer = await uploadOne(albumId, file);
      } catch (_) {
        return;
      }
      if (answer.ok === true) accepted++;
    }
    if (accepted > 0) {
      toast(tf('toastQueuedFilesTpl', accepted));
      pollEngineState();
    }
  }

  function readEntryBatch(reader) {
    return new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
  }

  function entryFile(entry) {
    return new Promise((resolve) => entry.file(resolve, () => resolve(null)));
  }

  // Depth first, children in the order the browser lists them; a directory
  // hands out its children in batches until an empty one.
  async function collectEntryFiles(entry, out) {
    try {
      if (entry.isFile) {
        const f = await entryFile(entry);
        if (f) out.push(f);
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await readEntryBatch(reader);
          if (!batch || !batch.length) break;
          for (const child of batch) await collectEntryFiles(child, out);
        }
      }
    } catch (_) { /* an unreadable entry contributes nothing */ }
  }

  async function onGalleryDrop(e) {
    e.preventDefault();
    $('galDropArea').classList.remove('dragover');
    const dt = e.dataTransfer;
    if (!dt) return;
    // Entries must be taken now: the item list is emptied once the handler yields.
    const entries = Array.from(dt.items || [])
      .map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null))
      .filter(Boolean);
    if (!entries.length) {
      await uploadBrowserFiles(dt.files, '');
      return;
    }
    const firstDir = entries.find((en) => en.isDirectory);
    const files = [];
    for (const entry of entries) await collectEntryFiles(entry, files);
    await uploadBrowserFiles(files, firstDir ? firstDir.name : '');
  }

  function galleryLink(action) {
    const album = getSelectedAlbum('gallery');
    if (!album || !album.brandUrl) {
      toast(t('toastPickFolderFirst'));
      return;
    }
    action(String(album.brandUrl));
  }

  function wireAlbums() {
    $('btnConfirmCreateAlbum').addEventListener('click', confirmCreateAlbum);
    $('newAlbumTitleInput').addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      confirmCreateAlbum();
    });
    $('btnConnectCloudWeb').addEventListener('click', openWebCloudConnect);
    $('btnOpenCloudConnectModal').addEventListener('click', openWebCloudConnect);
    $('btnRefreshCloudModal').addEventListener('click', refreshFromCloudModal);

    $('btnPickGalFolder').addEventListener('click', pickGalleryFolder);
    $('btnPickGalFiles').addEventListener('click', () => $('galFileInput').click());
    $('galFileInput').addEventListener('change', (e) => {
      const files = Array.from(e.target.files || []);
      e.target.value = '';
      if (files.length) uploadBrowserFiles(files, '');
    });
    const drop = $('galDropArea');
    drop.addEventListener('dragover', (e) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      drop.classList.add('dragover');
    });
    drop.addEventListener('dragenter', (e) => {
      e.preventDefault();
      drop.classList.add('dragover');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('dragover'));
    drop.addEventListener('drop', onGalleryDrop);

    $('btnCopyGalUrl').addEventListener('click', () => galleryLink(async (url) => {
      await copyTextSafe(url);
      toast(t('toastCopiedClientLink'));
    }));
    $('btnOpenGalWeb').addEventListener('click', () => galleryLink(openExternal));
  }

  // ---------------------------------------------------------------- live event QR, camera, frame and update

  // Not a dictionary entry: only the QR holder ever shows it, in place of a
  // drawing the generator refused.
  const QR_TOO_LONG = {
    th: 'ลิงก์นี้ยาวเกินกว่าจะทำเป็น QR ได้ — ใช้ปุ่มคัดลอกลิงก์แทน',
    en: 'This address is too long for a QR code — use Copy QR link instead.',
  };

  function qrAddresses() {
    const album = getSelectedAlbum('qr');
    const brand = album && album.brandUrl ? String(album.brandUrl) : '';
    return {
      album,
      brand,
      content: brand || QR_ORIGIN + '/',
      wall: brand ? brand + '?wall=1' : QR_ORIGIN + '/',
    };
  }

  function renderCurrentQr() {
    const { album, content } = qrAddresses();
    const holder = $('qrSvgContainer');
    const gen = window.QrSvg;
    if (gen && typeof gen.renderQrSvg === 'function') {
      let svg = '';
      try {
        svg = gen.renderQrSvg(content, { margin: 2, fg: '#090D16', bg: '#FFFFFF' });
      } catch (_) {
        svg = '';
      }
      if (svg) {
        // The generator's own markup: the address is inside it only as modules.
        holder.innerHTML = svg;
      } else {
        const note = document.createElement('p');
        note.className = 'qr-too-long';
        note.textContent = QR_TOO_LONG[curLang] || QR_TOO_LONG.th;
        holder.replaceChildren(note);
      }
    }
    $('qrSideTitle').textContent = (album && album.title) || t('qrDefaultTitle');
    $('qrUrlShort').textContent = album ? content.replace(/^https?:\/\//, '') : t('qrCreateFirstHint');
  }

  async function setCameraTarget(albumId) {
    try {
      await sendSetTarget({ albumId, resize2K: $('qrResize2K').checked });
    } catch (_) { /* the next album refresh states the room again */ }
  }

  async function startWatchFlow() {
    let album = getSelectedAlbum('qr');
    if (!album) {
      let answer;
      try {
        answer = await createAlbumRequest(t('defaultLiveTitle'));
      } catch (_) {
        answer = {};
      }
      if (answer.code === 'CLOUD_NOT_CONNECTED') {
        showCloudConnectModal();
        return;
      }
      if (answer.ok === true && answer.album && answer.album.id) {
        // Chosen before the refresh, so that the refresh already states the new room.
        appState.selectedQrAlbumId = String(answer.album.id);
        await refreshCloudAlbums();
        renderAlbumSelectors();
        album = getSelectedAlbum('qr');
      }
    }
    if (!album) {
      openCreateModal('qr');
      return;
    }
    let folder = '';
    const sheet = requestMacNativeSheet('pickFolder');
    if (sheet) {
      folder = await sheet;
      if (!folder) return;
    }
    let answer;
    try {
      answer = await postJSON('/api/desktop/watch-folder', { albumId: String(album.id), folder, resize2K: $('qrResize2K').checked });
    } catch (_) {
      return;
    }
    if (answer.ok === true) {
      toast(t('toastWatchStarted'));
      pollEngineState();
    }
  }

  async function stopWatch(e) {
    e.stopPropagation();
    try {
      await postJSON('/api/desktop/stop-watch', {});
    } catch (_) { /* the poll shows whether the watch goes on */ }
    toast(t('toastWatchStopped'));
    pollEngineState();
  }

  async function copyAllFtp() {
    const text = [
      'FTP Host: ' + appState.ftpIp,
      'Port: ' + appState.ftpPort,
      'User: zentalo',
      'Password: ' + (appState.ftpPass || ''),
    ].join('\n');
    await copyTextSafe(text);
    show($('ftpGuideModal'), false);
    toast(t('toastCopiedFtp'));
  }

  async function pickFrame() {
    let framePath = '';
    const sheet = requestMacNativeSheet('pickPng');
    if (sheet) {
      framePath = await sheet;
      if (!framePath) return;
    }
    let answer;
    try {
      answer = await postJSON('/api/desktop/pick-frame', { framePath });
    } catch (_) {
      return;
    }
    if (answer.ok === true && !answer.canceled) {
      toast(answer.frameName ? tf('toastFrameSetTpl', String(answer.frameName)) : t('toastFrameCleared'));
      pollEngineState();
    }
  }

  async function clearFrame() {
    let answer;
    try {
      answer = await postJSON('/api/desktop/pick-frame', { clearFrame: true });
    } catch (_) {
      return;
    }
    if (answer.ok === true) {
      toast(t('toastFrameCleared'));
      pollEngineState();
    }
  }

  async function applyUpdate() {
    const offer = appState.pendingUpdate;
    const btn = $('btnApplyUpdate');
    if (!offer || btn.disabled) return;
    btn.disabled = true;
    setLabel(btn, 'updatingChecking');
    let answer;
    try {
      answer = await postJSON('/api/desktop/apply-update', { downloadUrl: offer.downloadUrl, sha256: offer.sha256 });
    } catch (_) {
      return; // the engine may be going down for the hand-over: stay as we are
    }
    if (answer.ok === true) {
      setLabel(btn, 'updatingRestarting');
      return;
    }
    btn.disabled = false;
    setLabel(btn, 'updateRetry');
    toast(answer.error ? String(answer.error) : t('updateFailed'));
  }

  function wireLive() {
    $('qrAlbumSelect').addEventListener('change', async (e) => {
      appState.selectedQrAlbumId = e.target.value;
      renderCurrentQr();
      if (appState.selectedQrAlbumId) await setCameraTarget(appState.selectedQrAlbumId);
    });
    $('qrResize2K').addEventListener('change', () => setCameraTarget(appState.selectedQrAlbumId));

    const card = $('btnWatchFolder');
    card.addEventListener('click', startWatchFlow);
    card.addEventListener('keydown', (e) => {
      if (e.target !== card || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      startWatchFlow();
    });
    $('btnStopWatch').addEventListener('click', stopWatch);

    document.querySelectorAll('#ftpGuideModal .copy-mini-btn').forEach((b) => {
      b.addEventListener('click', async () => {
        const target = $(b.getAttribute('data-copy-target') || '');
        const text = target ? target.textContent.trim() : '';
        if (!text) return;
        await copyTextSafe(text);
        toast(t('toastCopiedField'));
      });
    });
    $('btnCopyFtpAll').addEventListener('click', copyAllFtp);

    $('btnPickFramePng').addEventListener('click', pickFrame);
    $('btnClearFramePng').addEventListener('click', clearFrame);

    $('btnOpenWall').addEventListener('click', () => openExternal(qrAddresses().wall));
    $('btnOpenGuestGallery').addEventListener('click', () => openExternal(qrAddresses().content));
    $('btnCopyQrUrl').addEventListener('click', async () => {
      const { brand } = qrAddresses();
      if (!brand) {
        openCreateModal('qr');
        return;
      }
      await copyTextSafe(brand);
      toast(t('toastCopiedQr'));
    });
    $('btnApplyUpdate').addEventListener('click', applyUpdate);
  }

  // ---------------------------------------------------------------- wiring

  function wire() {
    document.querySelectorAll('#langSwitch .seg-btn').forEach((b) => {
      b.addEventListener('click', () => applyLanguage(b.getAttribute('data-lang'), true));
    });
    $('btnThemeToggle').addEventListener('click', toggleTheme);

    $('homeLogoBtn').addEventListener('click', () => {
      if (appState.authenticated) showScreen('hub');
    });
    document.querySelectorAll('#modeSwitch .sw-btn').forEach((b) => {
      b.addEventListener('click', () => showScreen(b.getAttribute('data-screen')));
    });
    $('goGalleryBtn').addEventListener('click', () => showScreen('gallery'));
    $('goQrBtn').addEventListener('click', () => showScreen('qr'));
    $('btnOpenGuidesWeb').addEventListener('click', () => openExternal(SITE_ORIGIN + '/guides/'));
    $('btnManualCheckUpdate').addEventListener('click', () => checkAutoUpdate(true));
    $('logoutBtn').addEventListener('click', switchAccount);
    wireSignIn();
    wireAlbums();
    wireLive();

    $('galAlbumSelect').addEventListener('change', (e) => {
      appState.selectedGalAlbumId = e.target.value;
      renderDynamicStateLabels();
    });
    $('newAlbumProviderSelect').addEventListener('change', syncCreateModalCloudNotice);
    $('btnNewGalAlbum').addEventListener('click', () => openCreateModal('gallery'));
    $('btnNewQrAlbum').addEventListener('click', () => openCreateModal('qr'));
    $('btnShowFtpModal').addEventListener('click', () => show($('ftpGuideModal'), true));
    $('btnCancelModal').addEventListener('click', () => show($('newAlbumModal'), false));
    $('btnCloseCloudModal').addEventListener('click', () => show($('cloudConnectModal'), false));
    $('btnCloseFtpModal').addEventListener('click', () => show($('ftpGuideModal'), false));

    document.querySelectorAll('.modal-backdrop').forEach((m) => {
      m.addEventListener('click', (e) => {
        if (e.target === m) m.classList.add('hidden');
      });
    });

    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        closeAllModals();
        return;
      }
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      // e.code as well as e.key: with the Thai keyboard layout active the
      // digit keys report Thai letters as their key.
      const digit = /^Digit[123]$/.test(e.code) ? e.code.slice(5) : e.key;
      const screen = { 1: 'hub', 2: 'gallery', 3: 'qr' }[digit];
      if (!screen || !appState.authenticated) return;
      e.preventDefault();
      showScreen(screen);
    });

    window.addEventListener('focus', () => {
      if (!appState.authenticated) return;
      const now = Date.now();
      if (now - lastFocusRefreshAt < FOCUS_REFRESH_MS) return;
      lastFocusRefreshAt = now;
      if (!appState.cloud.gdrive.connected || isShown($('newAlbumModal')) || isShown($('cloudConnectModal'))) {
        refreshCloudAlbums();
      }
    });
  }

  // ---------------------------------------------------------------- boot

  async function boot() {
    if (IS_MAC_NATIVE) document.body.classList.add('is-macos-native');
    wire();

    const storedLang = storageGet(LS_LANG);
    const storedTheme = storageGet(LS_THEME);
    let lang = storedLang === 'en' || storedLang === 'th' ? storedLang : 'th';
    curTheme = storedTheme === 'dark' || storedTheme === 'light' ? storedTheme : 'light';
    applyLanguage(lang, false);

    let state = null;
    try {
      state = await api('/api/desktop/state');
    } catch (_) {
      state = null;
    }
    // The engine's saved preferences win: they follow the studio between browsers.
    if (state && (state.lang === 'en' || state.lang === 'th')) lang = state.lang;
    if (state && (state.theme === 'dark' || state.theme === 'light')) curTheme = state.theme;
    applyLanguage(lang, false);

    if (state && state.authenticated === true) {
      appState.authenticated = true;
      setStudioName(state.studioName ? String(state.studioName) : '');
      if (state.watchAlbumId) appState.selectedQrAlbumId = String(state.watchAlbumId);
      showScreen('hub');
      await refreshCloudAlbums();
    } else {
      showScreen('login');
    }

    checkAutoUpdate(false);
    setInterval(pollEngineState, POLL_MS);
    pollEngineState();
  }

  boot();
})();
