// The relationship accessors of the stored entity classes.
#include "store/ZDBeacon.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDLocation.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDOnlineOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"

// Turns each macro line into the bodies of one relationship's accessors: a getter and setter for a
// to-one, and also an adder and remover for a to-many. The bodies pass the quoted key to the
// managed object's key-based calls, so it has to match the relationship name that makeStoreModel
// gives the entity. Setting a to-many copies the typed pointers into a vector of base pointers, a
// conversion that needs the classes complete, hence the includes above. The relationships form
// pairs that the model declares as inverses, such as a card's brand and a brand's cards.
// ZDLocation and ZDBeacon have entities only from model version 2.
ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDCard, ZDBrand, brand, setBrand, "brand")

ZD_DEFINE_TO_MANY_RELATIONSHIP(ZDBrand, ZDBrandOffer, brandOffers, setBrandOffers, addBrandOffersObject,
                               removeBrandOffersObject, "brandOffers")
ZD_DEFINE_TO_MANY_RELATIONSHIP(ZDBrand, ZDCard, cards, setCards, addCardsObject, removeCardsObject, "cards")

ZD_DEFINE_TO_MANY_RELATIONSHIP(ZDBrandOffer, ZDBrand, brands, setBrands, addBrandsObject, removeBrandsObject, "brands")

ZD_DEFINE_TO_MANY_RELATIONSHIP(ZDSpecialOffer, ZDOfferCategory, categories, setCategories, addCategoriesObject,
                               removeCategoriesObject, "categories")
ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDSpecialOffer, ZDCardOffer, cardOffer, setCardOffer, "cardOffer")
ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDSpecialOffer, ZDUntetherOffer, untetherOffer, setUntetherOffer, "untetherOffer")
ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDSpecialOffer, ZDOnlineOffer, onlineOffer, setOnlineOffer, "onlineOffer")

ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDCardOffer, ZDSpecialOffer, specialOffer, setSpecialOffer, "specialOffer")
ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDUntetherOffer, ZDSpecialOffer, specialOffer, setSpecialOffer, "specialOffer")
ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDOnlineOffer, ZDSpecialOffer, specialOffer, setSpecialOffer, "specialOffer")

ZD_DEFINE_TO_MANY_RELATIONSHIP(ZDOfferCategory, ZDSpecialOffer, specialOffers, setSpecialOffers, addSpecialOffersObject,
                               removeSpecialOffersObject, "specialOffers")

ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDLocation, ZDLocation, parent, setParent, "parent")
ZD_DEFINE_TO_MANY_RELATIONSHIP(ZDLocation, ZDLocation, children, setChildren, addChildrenObject, removeChildrenObject,
                               "children")
ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDLocation, ZDBeacon, beacon, setBeacon, "beacon")

ZD_DEFINE_TO_ONE_RELATIONSHIP(ZDBeacon, ZDLocation, location, setLocation, "location")
